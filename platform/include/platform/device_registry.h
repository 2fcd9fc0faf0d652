// Device registry and enumeration, answered by the board host over the
// registry socket of the device directory. Each call is one request on a
// connection of its own; none throws. A board host that is not there gives
// kStatusObjectNameNotFound, one that goes away kStatusPipeBroken.
// On Windows the calls are the setup API's and the device's registry key
// (src/device_registry_win32.cpp); a device is named by its instance ID.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nt_status.h"

namespace tk::platform {

class DeviceDirectory;

// A device setup class identifier (16 bytes, opaque to the client).
struct ClassGuid {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const ClassGuid&, const ClassGuid&) = default;
};

// One present device of a class.
struct DeviceInfo {
  std::string instance_id;                // identifies the device in later requests
  std::vector<std::string> hardware_ids;  // in order; the first is the main one
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// Registry value types used by devices.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

struct RegistryValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// Classes with this name (none, one, or several). Success with an empty list
// means there is no class of that name.
NtStatus ClassGuidsFromName(std::string_view class_name, std::vector<ClassGuid>& guids) noexcept;
// The present devices of a class, in enumeration order.
NtStatus PresentDevices(const ClassGuid& class_guid, std::vector<DeviceInfo>& devices) noexcept;
// A value of a device's hardware key ("Board_number", a kRegDword).
// kStatusObjectNameNotFound when the device or the value does not exist.
NtStatus QueryDeviceValue(std::string_view instance_id, std::string_view value_name,
                          RegistryValue& value) noexcept;
// Property-change restart: the device is stopped and started again with the
// same resources. Returns once the restart is over.
NtStatus RestartDevice(std::string_view instance_id) noexcept;

#ifndef _WIN32
// The same, in a given device directory.
NtStatus ClassGuidsFromName(const DeviceDirectory& directory, std::string_view class_name,
                            std::vector<ClassGuid>& guids) noexcept;
NtStatus PresentDevices(const DeviceDirectory& directory, const ClassGuid& class_guid,
                        std::vector<DeviceInfo>& devices) noexcept;
NtStatus QueryDeviceValue(const DeviceDirectory& directory, std::string_view instance_id,
                          std::string_view value_name, RegistryValue& value) noexcept;
NtStatus RestartDevice(const DeviceDirectory& directory, std::string_view instance_id) noexcept;
#endif

}  // namespace tk::platform
