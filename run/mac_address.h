// MAC addresses on the command line: six two-digit hexadecimal bytes joined
// by '-', as in 1A-2B-3C-4D-5E-6F.
#pragma once

#include <cstdint>
#include <string>

namespace tk::run {

bool ParseMacAddress(const char* text, uint8_t (&mac)[6]);
std::string FormatMacAddress(const uint8_t (&mac)[6]);

}  // namespace tk::run
