// The assembler's reading of source text: lines without their comments,
// operands split at commas, identifiers, register names and escape sequences.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tk::board::as {

std::string Trim(std::string_view text);
std::string Lower(std::string text);

// Names of labels, constants and sections: letters, digits, '_', '.' and
// '$', not starting with a digit.
bool IdentStart(char c);
bool IdentChar(char c);
// True when the whole of `name` is an identifier.
bool IsIdentifier(const std::string& name);

// The register that `text` names (r0 to r15, zero, rv, lr, sp, any case).
std::optional<unsigned> RegisterOf(const std::string& text);

// One escape sequence after a backslash at text[i]; advances i past it.
bool Escape(std::string_view text, std::size_t& i, std::uint32_t& value);

// The line up to a ';' or "//" that is outside strings and characters.
std::string StripComment(std::string_view text);

// Splits operands at commas outside brackets, strings and characters.
std::vector<std::string> SplitOperands(const std::string& text);

}  // namespace tk::board::as
