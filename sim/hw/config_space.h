// The function's 64 bytes of PCI configuration space: identity, and the
// interrupt status bit in the low byte of the status register.
#pragma once

#include <cstdint>
#include <mutex>

#include "hw/board_registers.h"

namespace tk::sim::hw {

class ConfigSpace {
 public:
  ConfigSpace();
  std::uint32_t Read(void* buffer, std::uint32_t offset, std::uint32_t length) const;
  void SetInterruptStatus(bool pending);

 private:
  mutable std::mutex lock_;
  std::uint8_t bytes_[kConfigSpaceLength] = {};
};

}  // namespace tk::sim::hw
