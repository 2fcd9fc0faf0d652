/*
 * Converts between the 17-character text form of a MAC address and its six bytes, relying on
 * ParseHex for each field.
 */
#include "mac_address.h"

#include <cstdio>
#include <cstring>

#include "number_rules.h"

namespace tk::run {

bool ParseMacAddress(const char* text, uint8_t (&mac)[6]) {
  if (std::strlen(text) != 17) return false;
  uint8_t bytes[6];
  for (int i = 0; i < 6; ++i) {
    // Fields start three characters apart: field 2 of 1A-2B-3C-4D-5E-6F begins at offset 6, "3C".
    const char* field = text + 3 * i;
    if (i < 5 && field[2] != '-') return false;
    // Each field is read as a hexadecimal number of its own.
    const char digits[3] = {field[0], field[1], '\0'};
    auto value = ParseHex(digits);
    if (!value) return false;
    bytes[i] = static_cast<uint8_t>(*value & 0xFF);
  }
  // Copied only once all six fields are good, so a refused text leaves `mac` unchanged.
  std::memcpy(mac, bytes, 6);
  return true;
}

std::string FormatMacAddress(const uint8_t (&mac)[6]) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

}  // namespace tk::run
