// Reading the numeric values of command-line options. A value is accepted
// only when all of it is consumed: leading blanks are skipped, trailing
// characters (blanks included), an empty value or an overflow reject it.
#pragma once

#include <cstdint>
#include <optional>

namespace tk::run {

std::optional<uint32_t> ParseHex(const char* text);          // optional 0x/0X prefix
std::optional<uint32_t> ParseUnsigned(const char* text);     // decimal
std::optional<int32_t> ParseSigned(const char* text);        // decimal, optional '-'
std::optional<int32_t> ParseSyncValue(const char* text);     // "0x..." hex, else decimal; signed

}  // namespace tk::run
