/*
 * Turns option text into 32-bit numbers without exceptions or errno. The public functions skip
 * blanks, deal with a sign or prefix and choose the limit; ReadDigits does the conversion and
 * refuses whatever is left over.
 */
#include "number_rules.h"

#include <cctype>

namespace tk::run {
namespace {

const char* SkipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads digits of the base up to the end of the text; nullopt when there is
// no digit, a foreign character or a value above `limit`.
std::optional<uint64_t> ReadDigits(const char* p, unsigned base, uint64_t limit) {
  if (*p == '\0') return std::nullopt;
  uint64_t value = 0;
  for (; *p; ++p) {
    const int digit = HexDigit(*p);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
    // Cannot overflow: `value` is at most `limit`, which is 32-bit for every caller, before it is
    // multiplied by 16 at most.
    value = value * base + static_cast<unsigned>(digit);
    if (value > limit) return std::nullopt;
  }
  return value;
}

std::optional<uint32_t> ReadHexBody(const char* p, uint64_t limit) {
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  auto value = ReadDigits(p, 16, limit);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

}  // namespace

std::optional<uint32_t> ParseHex(const char* text) { return ReadHexBody(SkipBlanks(text), UINT32_MAX); }

std::optional<uint32_t> ParseUnsigned(const char* text) {
  auto value = ReadDigits(SkipBlanks(text), 10, UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::optional<int32_t> ParseSigned(const char* text) {
  const char* p = SkipBlanks(text);
  const bool negative = *p == '-';
  if (negative) ++p;
  // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not. The
  // negation is done in 64 bits because that magnitude does not fit an int32_t.
  auto magnitude = ReadDigits(p, 10, negative ? uint64_t{INT32_MAX} + 1 : uint64_t{INT32_MAX});
  if (!magnitude) return std::nullopt;
  const int64_t value = negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
  return static_cast<int32_t>(value);
}

std::optional<int32_t> ParseSyncValue(const char* text) {
  // Only a lower-case "0x" at the very start selects hexadecimal; "0X10" goes to the decimal
  // reader and fails at the 'X'. The limit refuses 0x80000000 rather than letting it wrap to a
  // negative number.
  if (text[0] == '0' && text[1] == 'x') {
    auto value = ReadHexBody(text, INT32_MAX);
    if (!value) return std::nullopt;
    return static_cast<int32_t>(*value);
  }
  return ParseSigned(text);
}

}  // namespace tk::run
