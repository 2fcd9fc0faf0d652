// Names parameterised cases after their description, so that test listings
// and CTest show what each case is.
#pragma once

#include <cctype>
#include <string>

namespace tk::test {

inline std::string CaseName(const char* what) {
  std::string name;
  for (const char* p = what; *p != 0; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// For INSTANTIATE_TEST_SUITE_P with a parameter that has a `what` member.
struct ByWhat {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return CaseName(info.param.what);
  }
};

}  // namespace tk::test
