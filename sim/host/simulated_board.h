// One simulated TK409.12: its PCI function, its firmware and its on-board
// monitor with the cores, over one bus memory. The firmware and the monitor
// claim their words in the board's window decoder, which every path that
// writes bus memory tells; the decoder is frozen before the board runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "firmware/board_firmware.h"
#include "hw/board_function.h"
#include "monitor/monitor.h"
#include "tk_kernel/hardware.h"

namespace tk::sim::host {

class SimulatedBoard final : private kernel::PciFunctionModel {
 public:
  // `notes` receives the lines the board has to tell (a core faulted).
  SimulatedBoard(const firmware::FirmwareConfig& config, monitor::Monitor::Notes notes);
  ~SimulatedBoard() override;

  kernel::PciFunctionModel& Function() { return *this; }
  hw::BoardFunction& Hardware() { return function_; }
  firmware::BoardFirmware& Firmware() { return firmware_; }
  monitor::Monitor& Monitor() { return monitor_; }

 private:
  std::uint64_t RegionLength(unsigned region) const override;
  std::uint32_t ReadRegion32(unsigned region, std::uint64_t offset) override;
  void WriteRegion32(unsigned region, std::uint64_t offset, std::uint32_t value) override;
  std::uint32_t ReadConfig(void* buffer, std::uint32_t offset, std::uint32_t length) override;
  void Connect(kernel::InterruptLine* line, kernel::HostMemoryPort* host) override;

  hw::BoardFunction function_;
  firmware::BoardFirmware firmware_;
  // Declared last: the cores stop before the firmware and the memory go.
  monitor::Monitor monitor_;
};

}  // namespace tk::sim::host
