// The hardware (MAC) address that the system reports for a network device:
// how the EDCL link finds the host adapter that owns the host MAC address.
#pragma once

#include <cstdint>

namespace tk::platform {

// True when the device of this name has a 6-byte hardware address equal to mac.
bool DeviceHasHardwareAddress(const char* device_name, const uint8_t mac[6]);

}  // namespace tk::platform
