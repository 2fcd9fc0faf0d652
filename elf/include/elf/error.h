// Exceptions of the ELF library. Every failure is thrown by value as an
// ELF_ERROR or one of its derived classes and is meant to be caught by
// reference. An error carries up to four text parts (the message and up to
// three additions such as a file name); rendering writes the present parts one
// after the other, without separator and without line end.
#ifndef TK_ELF_ERROR_H
#define TK_ELF_ERROR_H

#include <array>
#include <exception>
#include <iosfwd>
#include <optional>
#include <string>

class ELF_ERROR : public std::exception {
 public:
  // Null parts are absent. The texts are copied, so they stay valid after the
  // object that raised the error is gone.
  explicit ELF_ERROR(const char* message, const char* part2 = nullptr,
                     const char* part3 = nullptr, const char* part4 = nullptr);

  // Part 0 is the message; returns null for an absent part or i > 3.
  const char* Part(int i) const noexcept;
  // All present parts concatenated, as the stream insertion writes them.
  const std::string& Text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::array<std::optional<std::string>, 4> parts_;
  std::string text_;
};

std::ostream& operator<<(std::ostream& out, const ELF_ERROR& error);

// The derived classes add no members; they only classify the failure.
#define TK_ELF_DERIVED_ERROR(name)          \
  class name : public ELF_ERROR {           \
   public:                                  \
    using ELF_ERROR::ELF_ERROR;             \
  }

TK_ELF_DERIVED_ERROR(ELF_ERROR_EHDR);      // no file header; unknown processor
TK_ELF_DERIVED_ERROR(ELF_ERROR_UNKNOWN);   // unknown command, encoding or version
TK_ELF_DERIVED_ERROR(ELF_ERROR_FILE);      // stream open, read and write failures
TK_ELF_DERIVED_ERROR(ELF_ERROR_TYPE);      // wrong kind, class, owner, view; forbidden write
TK_ELF_DERIVED_ERROR(ELF_ERROR_INTERNAL);  // inconsistent internal state
TK_ELF_DERIVED_ERROR(ELF_ERROR_EXIST);     // missing (or already present) item
TK_ELF_DERIVED_ERROR(ELF_ERROR_CLASS);     // a 64-bit file on reading
TK_ELF_DERIVED_ERROR(ELF_ERROR_OVERFLOW);  // translation destination too small

#undef TK_ELF_DERIVED_ERROR

#endif
