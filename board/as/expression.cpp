// The assembler's expressions, by recursive descent: Sum over Product over
// Unary, each reporting its first error once.
#include "as/expression.h"

#include <cctype>

#include "as/lexer.h"

namespace tk::board::as {

// Good for one call per object, since nothing sets pos_ back. Text left over after a complete sum
// is an error, as in "1 2". When only a name is unknown, this returns false with error() empty,
// which is how a caller tells the two failures apart.
bool Expression::Evaluate(std::uint32_t& value) {
  if (!Sum(value)) return false;
  Skip();
  if (pos_ != text_.size()) return Fail("unexpected '" + std::string(text_.substr(pos_)) + "' in expression");
  return unknown_.empty();
}

// Keeps the first message and always returns false, so a parser can pass its result straight on.
bool Expression::Fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  return false;
}

// The cast matters: isspace is undefined for negative char values other than EOF.
void Expression::Skip() {
  while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
}

// Works from left to right, so 10-3-2 is 5. Results wrap at 32 bits: 1-2 gives 0xFFFFFFFF.
bool Expression::Sum(std::uint32_t& value) {
  if (!Product(value)) return false;
  for (;;) {
    Skip();
    if (pos_ >= text_.size() || (text_[pos_] != '+' && text_[pos_] != '-')) return true;
    const char op = text_[pos_++];
    std::uint32_t right = 0;
    if (!Product(right)) return false;
    value = op == '+' ? value + right : value - right;
  }
}

// Called for each operand of Sum, which makes * bind tighter: in 2+3*4 it hands back 12 and the
// sum is 14.
bool Expression::Product(std::uint32_t& value) {
  if (!Unary(value)) return false;
  for (;;) {
    Skip();
    if (pos_ >= text_.size() || text_[pos_] != '*') return true;
    ++pos_;
    std::uint32_t right = 0;
    if (!Unary(right)) return false;
    value *= right;
  }
}

// Signs nest through recursion: -~0 negates 0xFFFFFFFF and gives 1.
bool Expression::Unary(std::uint32_t& value) {
  Skip();
  if (pos_ >= text_.size()) return Fail(text_.empty() ? "missing expression" : "expression ends too early");
  const char c = text_[pos_];
  if (c == '-' || c == '~') {
    ++pos_;
    if (!Unary(value)) return false;
    value = c == '-' ? 0u - value : ~value;
    return true;
  }
  if (c == '(') {
    ++pos_;
    // Sum stops at the first character it cannot use, so the closing parenthesis is checked here.
    if (!Sum(value)) return false;
    Skip();
    if (pos_ >= text_.size() || text_[pos_] != ')') return Fail("missing ')' in expression");
    ++pos_;
    return true;
  }
  if (c == '\'') return Character(value);
  if (std::isdigit(static_cast<unsigned char>(c))) return Number(value);
  if (IdentStart(c)) return Name(value);
  return Fail(std::string("unexpected '") + c + "' in expression");
}

// 'c' or '\escape', from the opening quote.
bool Expression::Character(std::uint32_t& value) {
  ++pos_;
  if (pos_ >= text_.size()) return Fail("unterminated character constant");
  if (text_[pos_] == '\\') {
    ++pos_;
    if (!Escape(text_, pos_, value)) return Fail("bad escape in character constant");
  } else {
    // Through unsigned char, bytes from 0x80 up give 128 to 255 and not a negative value.
    value = static_cast<unsigned char>(text_[pos_++]);
  }
  if (pos_ >= text_.size() || text_[pos_] != '\'') return Fail("unterminated character constant");
  ++pos_;
  return true;
}

// A name's value; an unknown name counts 0 so that the rest is still checked.
bool Expression::Name(std::uint32_t& value) {
  const std::size_t begin = pos_;
  while (pos_ < text_.size() && IdentChar(text_[pos_])) ++pos_;
  const std::string name(text_.substr(begin, pos_ - begin));
  // Tested before the lookup, so a register name is refused even if a symbol has the same name.
  if (RegisterOf(name)) return Fail("register " + name + " where a value is expected");
  const std::optional<std::uint32_t> known = lookup_(name);
  if (known) {
    value = *known;
  } else {
    if (unknown_.empty()) unknown_ = name;
    value = 0;
  }
  return true;
}

// A leading 0 alone does not change the base: 010 is ten.
bool Expression::Number(std::uint32_t& value) {
  unsigned base = 10;
  if (text_[pos_] == '0' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X')) {
    base = 16;
    pos_ += 2;
  } else if (text_[pos_] == '0' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == 'b' || text_[pos_ + 1] == 'B')) {
    base = 2;
    pos_ += 2;
  }
  const std::size_t begin = pos_;
  std::uint64_t result = 0;
  // Takes every letter and digit that follows, so "12ab" is a bad digit and not a number with a
  // name behind it.
  while (pos_ < text_.size() && std::isalnum(static_cast<unsigned char>(text_[pos_]))) {
    const char d = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[pos_])));
    unsigned digit = 0;
    if (d >= '0' && d <= '9') {
      digit = static_cast<unsigned>(d - '0');
    } else if (d >= 'a' && d <= 'f') {
      digit = static_cast<unsigned>(d - 'a' + 10);
    } else {
      // Larger than any base, so the test below refuses the letter.
      digit = 99;
    }
    if (digit >= base) return Fail("bad digit '" + std::string(1, text_[pos_]) + "' in number");
    result = result * base + digit;
    // Checked after each digit, so `result` stays far below the 64-bit limit however long the
    // number is.
    if (result > 0xFFFFFFFFull) return Fail("number does not fit in 32 bits");
    ++pos_;
  }
  // Reached with a bare "0x" or "0b"; a decimal number has at least the digit that Unary saw.
  if (pos_ == begin) return Fail("number without digits");
  value = static_cast<std::uint32_t>(result);
  return true;
}

}  // namespace tk::board::as
