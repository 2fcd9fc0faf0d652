// Device paths as the library opens them ("\\.\tk40912pci07") and the names
// of the sockets that stand for them in the device directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tk::platform {

// Name of the registry socket; no device may take it.
inline constexpr std::string_view kRegistrySocketName = "registry";
inline constexpr std::size_t kMaxDeviceNameLength = 64;

// A device name is 1..64 characters of letters, digits, '_', '-' and '.', not
// starting with '.', and not the registry socket's name. Device names, as on
// the original platform, do not depend on case: the result is lower case.
std::optional<std::string> NormalizeDeviceName(std::string_view name);

// "\\.\NAME" -> normalised NAME; anything else -> nullopt.
std::optional<std::string> DeviceNameFromPath(std::string_view path);

}  // namespace tk::platform
