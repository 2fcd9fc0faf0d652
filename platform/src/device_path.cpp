// Device paths and device names.
#include "platform/device_path.h"

namespace tk::platform {

// Reduces device names to one lower-case spelling, so "\\.\BOARD0" and "\\.\board0" both give
// "board0"; DeviceNameFromPath strips the prefix and leaves the rest to NormalizeDeviceName.
std::optional<std::string> NormalizeDeviceName(std::string_view name) {
  if (name.empty() || name.size() > kMaxDeviceNameLength || name.front() == '.') return std::nullopt;
  std::string result;
  result.reserve(name.size());
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      result += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.') {
      result += c;
    } else {
      return std::nullopt;
    }
  }
  // Compared after lowering, so that a device cannot take the registry socket's name through
  // upper-case letters.
  if (result == kRegistrySocketName) return std::nullopt;
  return result;
}

std::optional<std::string> DeviceNameFromPath(std::string_view path) {
  constexpr std::string_view kPrefix = "\\\\.\\";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  return NormalizeDeviceName(path.substr(kPrefix.size()));
}

}  // namespace tk::platform
