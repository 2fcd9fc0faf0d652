// How a core reaches the board's register windows: word accesses that the
// board's window decoder sees (a start register, the reset register), so a
// core can start another core or reset the board exactly as the host can;
// and the board-wide event a core sends (`sev`), which wakes waiting cores.
#pragma once

#include <cstdint>

namespace tk::sim::cores {

class DevicePort {
 public:
  virtual ~DevicePort() = default;
  virtual std::uint32_t ReadDevice(std::uint32_t bus_address) = 0;
  virtual void WriteDevice(std::uint32_t bus_address, std::uint32_t value) = 0;
  virtual void SendEvent() {}
};

}  // namespace tk::sim::cores
