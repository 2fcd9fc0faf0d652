/*
 * Wires the firmware and the monitor to one board function and passes each host access straight on
 * to it.
 */
#include "simulated_board.h"

namespace tk::sim::host {

SimulatedBoard::SimulatedBoard(const firmware::FirmwareConfig& config, monitor::Monitor::Notes notes)
    : firmware_(function_.Memory(), config),
      monitor_(function_.Bus(), function_.Decoder(), std::move(notes)) {
  firmware_.Attach(function_.Decoder());
  // Set before PowerOn, so that no reset after it can miss stopping the cores.
  firmware_.SetResetHook([this] { monitor_.StopAll(); });
  function_.Decoder().Freeze();
  firmware_.PowerOn();
  monitor_.BuildArmModels();
}

SimulatedBoard::~SimulatedBoard() {
  monitor_.StopAll();
  // The reset hook calls into monitor_, which is destroyed before firmware_, so the firmware has
  // to stop while both still exist.
  firmware_.Stop();
}

std::uint64_t SimulatedBoard::RegionLength(unsigned region) const { return function_.RegionLength(region); }

std::uint32_t SimulatedBoard::ReadRegion32(unsigned region, std::uint64_t offset) {
  return function_.ReadRegion32(region, offset);
}

void SimulatedBoard::WriteRegion32(unsigned region, std::uint64_t offset, std::uint32_t value) {
  function_.WriteRegion32(region, offset, value);
}

std::uint32_t SimulatedBoard::ReadConfig(void* buffer, std::uint32_t offset, std::uint32_t length) {
  return function_.ReadConfig(buffer, offset, length);
}

void SimulatedBoard::Connect(kernel::InterruptLine* line, kernel::HostMemoryPort* host) {
  function_.Connect(line, host);
}

}  // namespace tk::sim::host
