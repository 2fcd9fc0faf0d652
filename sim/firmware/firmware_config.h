// What the board's firmware reports about itself and how it behaves after a
// reset, chosen when the board host builds the board.
#pragma once

#include <chrono>
#include <cstdint>

namespace tk::sim::firmware {

struct FirmwareConfig {
  std::uint32_t versionMajor = 1;
  std::uint32_t versionMinor = 4;
  std::uint32_t serialNumber = 0x00012345;
  // Time from a reset request to the ready word.
  std::chrono::milliseconds readyDelay{20};
  // Fault switch: the ready word is never set, neither at power-on nor after a reset.
  bool readyNeverSet = false;
  // How often the firmware looks at the words the host may have written.
  // Every path that writes them tells the firmware at once, so this look
  // only catches a write that came without word; it is kept rare because a
  // thread that wakes every millisecond slows every request and reply on a
  // two-core virtual machine by about a third, idle board host or not.
  std::chrono::milliseconds pollInterval{100};
};

}  // namespace tk::sim::firmware
