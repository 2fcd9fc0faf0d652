// One simulated TK409.12: its PCI function and its firmware over one bus
// memory. The machine sees the board through Function(), which forwards to
// the PCI function and tells the firmware of every word the host writes
// through the aperture, so that the firmware reacts to a reset request
// before the host's next access.
#pragma once

#include <cstdint>

#include "firmware/board_firmware.h"
#include "hw/board_function.h"
#include "tk_kernel/hardware.h"

namespace tk::sim::host {

class SimulatedBoard final : private kernel::PciFunctionModel {
 public:
  explicit SimulatedBoard(const firmware::FirmwareConfig& config);
  ~SimulatedBoard() override;

  kernel::PciFunctionModel& Function() { return *this; }
  hw::BoardFunction& Hardware() { return function_; }
  firmware::BoardFirmware& Firmware() { return firmware_; }

 private:
  std::uint64_t RegionLength(unsigned region) const override;
  std::uint32_t ReadRegion32(unsigned region, std::uint64_t offset) override;
  void WriteRegion32(unsigned region, std::uint64_t offset, std::uint32_t value) override;
  std::uint32_t ReadConfig(void* buffer, std::uint32_t offset, std::uint32_t length) override;
  void Connect(kernel::InterruptLine* line, kernel::HostMemoryPort* host) override;

  hw::BoardFunction function_;
  firmware::BoardFirmware firmware_;
};

}  // namespace tk::sim::host
