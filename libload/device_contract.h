// The device contract between the load library and the board's driver:
// device names, enumeration names and the four I/O control codes.
#pragma once

#include <cstdint>

namespace tk {

constexpr const char* kDeviceClassName = "Vectorium Accelerators";
constexpr const char* kHardwareIdPrefix = "PCI\\VEN_5A3E&DEV_0001";  // 21 characters
constexpr const char* kBoardNumberValue = "Board_number";
constexpr const char* kDeviceMutexName = "TK40912_MUTEX";
constexpr const char* kDevicePathFormat = "\\\\.\\tk40912pci%2.2u";

constexpr uint32_t IOCTL_READ_REGISTER = 0xD8D42000;
constexpr uint32_t IOCTL_WRITE_REGISTER = 0xD8D42004;
constexpr uint32_t IOCTL_READ_APERTURE = 0xD8D42008;
constexpr uint32_t IOCTL_WRITE_APERTURE = 0xD8D4200C;

constexpr uint32_t kApertureBaseRegister = 0xDC848;
constexpr uint32_t kApertureBaseMask = 0xFC000000;
constexpr uint32_t kApertureOffsetMask = 0x03FFFFFF;

}  // namespace tk
