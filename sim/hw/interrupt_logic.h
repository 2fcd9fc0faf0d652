// The board's interrupt logic: at the end of a DMA piece it sets the interrupt
// flag word, the pending bit of the control register and the PCI interrupt
// status, and asserts the line. The host acknowledges by writing 2 to the
// acknowledge register, which the board answers by setting bit 2, and clears
// the pending bit, which drops the line and the PCI status.
#pragma once

#include <mutex>

#include "hw/config_space.h"
#include "hw/fault_switches.h"
#include "hw/register_file.h"
#include "tk_kernel/hardware.h"

namespace tk::sim::hw {

class InterruptLogic {
 public:
  InterruptLogic(RegisterFile& registers, ConfigSpace& config, FaultSwitches& faults);
  void Connect(kernel::InterruptLine* line);
  void Signal();                       // a piece has ended
  void DriveLine(bool asserted);       // the line alone, for tests of foreign interrupts

 private:
  void SetLine(bool asserted);
  RegisterFile& registers_;
  ConfigSpace& config_;
  FaultSwitches& faults_;
  std::mutex lock_;
  kernel::InterruptLine* line_ = nullptr;
};

}  // namespace tk::sim::hw
