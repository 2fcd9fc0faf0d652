// The assembler's expressions: numbers (decimal, 0x, 0b), 'c', names, unary
// - and ~, + - * and parentheses, all in 32-bit arithmetic.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tk::board::as {

class Expression {
 public:
  // Returns a name's value, or nullopt when it is not known (yet).
  using Lookup = std::function<std::optional<std::uint32_t>(const std::string&)>;

  Expression(std::string_view text, Lookup lookup) : text_(text), lookup_(std::move(lookup)) {}

  // True with the value when the text is well formed and every name known;
  // else error() says what is wrong, or unknown() names the first name
  // without a value.
  bool Evaluate(std::uint32_t& value);
  const std::string& error() const { return error_; }
  const std::string& unknown() const { return unknown_; }

 private:
  bool Fail(std::string message);
  void Skip();
  bool Sum(std::uint32_t& value);
  bool Product(std::uint32_t& value);
  bool Unary(std::uint32_t& value);
  bool Character(std::uint32_t& value);
  bool Name(std::uint32_t& value);
  bool Number(std::uint32_t& value);

  std::string_view text_;
  Lookup lookup_;
  std::size_t pos_ = 0;
  std::string error_;
  std::string unknown_;
};

}  // namespace tk::board::as
