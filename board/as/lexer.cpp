// The assembler's reading of source text.
#include "as/lexer.h"

#include <algorithm>
#include <cctype>

#include "tk40912/vx_isa.h"

namespace tk::board::as {

// Text of blanks alone gives an empty string, as begin runs up to end. The casts to unsigned char
// are needed because isspace is undefined for negative values.
std::string Trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$'; }
bool IdentChar(char c) { return IdentStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

bool IsIdentifier(const std::string& name) {
  return !name.empty() && IdentStart(name[0]) && std::all_of(name.begin(), name.end(), IdentChar);
}

std::optional<unsigned> RegisterOf(const std::string& text) {
  const std::string name = Lower(Trim(text));
  if (name == "zero") return VX_REG_ZERO;
  if (name == "rv") return VX_REG_RV;
  if (name == "lr") return VX_REG_LR;
  if (name == "sp") return VX_REG_SP;
  // At most two digits can follow the 'r', so value stays below 100 and cannot overflow.
  if (name.size() < 2 || name.size() > 3 || name[0] != 'r') return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(name[i] - '0');
  }
  // Each register has one numeric spelling: "r0" passes, while "r05" and "r00" are refused and
  // remain usable as symbol names.
  if (name.size() == 3 && name[1] == '0') return std::nullopt;
  if (value >= VX_REGISTERS) return std::nullopt;
  return value;
}

// On entry i is at the character after the backslash. False means the text ended there or the
// sequence is unknown; i may have moved even then.
bool Escape(std::string_view text, std::size_t& i, std::uint32_t& value) {
  if (i >= text.size()) return false;
  const char c = text[i++];
  switch (c) {
    case 'n': value = '\n'; return true;
    case 't': value = '\t'; return true;
    case 'r': value = '\r'; return true;
    // Takes a single digit, so \012 is a zero followed by the characters '1' and '2'.
    case '0': value = 0; return true;
    case '\\': case '"': case '\'': value = static_cast<unsigned char>(c); return true;
    case 'x': {
      value = 0;
      int digits = 0;
      // Reads one or two hex digits: \x4g gives 4 and leaves the 'g', and \x with no digit fails.
      while (i < text.size() && digits < 2 && std::isxdigit(static_cast<unsigned char>(text[i]))) {
        value = value * 16 + static_cast<std::uint32_t>(std::stoi(std::string(1, text[i]), nullptr, 16));
        ++i;
        ++digits;
      }
      return digits > 0;
    }
    default: return false;
  }
}

std::string StripComment(std::string_view text) {
  bool in_string = false;
  bool in_char = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((in_string || in_char) && c == '\\') {
      // Skips the escaped character so that \" does not end the string.
      ++i;
      continue;
    }
    if (!in_char && c == '"') in_string = !in_string;
    if (!in_string && c == '\'') in_char = !in_char;
    if (in_string || in_char) continue;
    // A lone '/' stays in the text. In a string left open, comment marks count as text up to the
    // end of the line.
    if (c == ';' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/')) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

std::vector<std::string> SplitOperands(const std::string& text) {
  std::vector<std::string> out;
  // Tells no operands from an empty one: blank text gives an empty list, while "r1," gives two
  // operands, the second empty.
  if (Trim(text).empty()) return out;
  std::string current;
  int depth = 0;
  bool in_string = false;
  bool in_char = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((in_string || in_char) && c == '\\' && i + 1 < text.size()) {
      // Both characters are copied unchanged, because escapes are decoded later, by Escape.
      current += c;
      current += text[++i];
      continue;
    }
    if (!in_char && c == '"') in_string = !in_string;
    if (!in_string && c == '\'') in_char = !in_char;
    if (!in_string && !in_char) {
      if (c == '[' || c == '(') ++depth;
      if (c == ']' || c == ')') --depth;
      if (c == ',' && depth == 0) {
        out.push_back(Trim(current));
        current.clear();
        continue;
      }
    }
    current += c;
  }
  out.push_back(Trim(current));
  return out;
}

}  // namespace tk::board::as
