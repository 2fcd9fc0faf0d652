/*
 * Holds a 64-byte register image that the constructor seeds and that afterwards changes in one
 * status bit only; one mutex keeps a reader from copying while that bit is being switched.
 */
#include "hw/config_space.h"

#include <cstring>

namespace tk::sim::hw {

ConfigSpace::ConfigSpace() {
  bytes_[0] = kVendorId & 0xFF;
  bytes_[1] = kVendorId >> 8;
  bytes_[2] = kDeviceId & 0xFF;
  bytes_[3] = kDeviceId >> 8;
  bytes_[4] = 0x06;  // command: memory space and bus master enabled
  bytes_[0x0B] = 0x12;  // class: processing accelerator
}

std::uint32_t ConfigSpace::Read(void* buffer, std::uint32_t offset, std::uint32_t length) const {
  if (offset >= kConfigSpaceLength) return 0;
  // Subtracting avoids overflow of offset + length: 16 bytes asked for at offset 60 give 4.
  const std::uint32_t count = length < kConfigSpaceLength - offset ? length : kConfigSpaceLength - offset;
  std::lock_guard<std::mutex> guard(lock_);
  std::memcpy(buffer, bytes_ + offset, count);
  return count;
}

void ConfigSpace::SetInterruptStatus(bool pending) {
  std::lock_guard<std::mutex> guard(lock_);
  if (pending)
    bytes_[kConfigStatusLow] |= kConfigInterruptStatus;
  else
    bytes_[kConfigStatusLow] &= static_cast<std::uint8_t>(~kConfigInterruptStatus);
}

}  // namespace tk::sim::hw
