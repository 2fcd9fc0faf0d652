/*
 * Copies the given parts of an error and joins them once, in the constructor; rendering only reads
 * that stored text.
 */
#include "elf/error.h"

#include <ostream>

ELF_ERROR::ELF_ERROR(const char* message, const char* part2, const char* part3, const char* part4) {
  const char* given[4] = {message, part2, part3, part4};
  for (int i = 0; i < 4; ++i) {
    if (given[i] != nullptr) {
      parts_[i] = given[i];
      text_ += given[i];
    }
  }
}

const char* ELF_ERROR::Part(int i) const noexcept {
  // The range check comes first, because parts_ has only the indices 0 to 3.
  if (i < 0 || i > 3 || !parts_[i]) return nullptr;
  return parts_[i]->c_str();
}

std::ostream& operator<<(std::ostream& out, const ELF_ERROR& error) {
  return out << error.Text();
}
