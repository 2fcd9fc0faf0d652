#include "simulated_board.h"

namespace tk::sim::host {

SimulatedBoard::SimulatedBoard(const firmware::FirmwareConfig& config)
    : firmware_(function_.Memory(), config) {
  firmware_.PowerOn();
}

SimulatedBoard::~SimulatedBoard() { firmware_.Stop(); }

std::uint64_t SimulatedBoard::RegionLength(unsigned region) const { return function_.RegionLength(region); }

std::uint32_t SimulatedBoard::ReadRegion32(unsigned region, std::uint64_t offset) {
  return function_.ReadRegion32(region, offset);
}

void SimulatedBoard::WriteRegion32(unsigned region, std::uint64_t offset, std::uint32_t value) {
  function_.WriteRegion32(region, offset, value);
  if (region == hw::kApertureRegion && offset < hw::kApertureLength) {
    const std::uint32_t base = function_.Registers().Peek(hw::kApertureBase);
    firmware_.HostWrote(base + static_cast<std::uint32_t>(offset));
  }
}

std::uint32_t SimulatedBoard::ReadConfig(void* buffer, std::uint32_t offset, std::uint32_t length) {
  return function_.ReadConfig(buffer, offset, length);
}

void SimulatedBoard::Connect(kernel::InterruptLine* line, kernel::HostMemoryPort* host) {
  function_.Connect(line, host);
}

}  // namespace tk::sim::host
