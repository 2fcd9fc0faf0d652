// C++ built with -fexceptions -frtti: a throw through a function of the
// program and one of the C++ library is caught, dynamic_cast and typeid
// see the dynamic type. Prints what it saw; returns 0.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

struct Base {
  virtual ~Base() = default;
};
struct Derived : Base {};

int Deep(int level) {
  if (level == 0) throw std::runtime_error("from the deep");
  return Deep(level - 1) + 1;
}

}  // namespace

int main() {
  try {
    Deep(5);
  } catch (const std::exception& e) {
    std::printf("caught %s\n", e.what());
  }
  try {
    std::vector<int> few(2);
    (void)few.at(7);
  } catch (const std::out_of_range&) {
    std::printf("caught out_of_range\n");
  }
  Derived derived;
  Base* base = &derived;
  std::printf("%s %s\n", dynamic_cast<Derived*>(base) != nullptr ? "derived" : "base",
              typeid(*base) == typeid(Derived) ? "typeid" : "no typeid");
  return 0;
}
