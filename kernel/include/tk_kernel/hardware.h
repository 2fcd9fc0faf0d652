// What the kernel stand-in needs of a simulated PCI function: its memory
// regions, its configuration space and its interrupt line; and what it offers
// the function in return: bus-master access to host memory through the runs
// that the DMA adapter's MapTransfer handed out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tk::kernel {

// The interrupt line of one function, driven by the device model.
class InterruptLine {
 public:
  virtual ~InterruptLine() = default;
  virtual void SetLevel(bool asserted) = 0;
};

// Bus-master access of a device to host memory. A physical address is valid
// only inside a run that MapTransfer handed out and that has not been flushed
// or freed since; anything else fails (the device reports a bus error).
class HostMemoryPort {
 public:
  virtual ~HostMemoryPort() = default;
  virtual bool ReadHost(std::uint64_t physical, void* destination, std::size_t length) = 0;
  virtual bool WriteHost(std::uint64_t physical, const void* source, std::size_t length) = 0;
};

// One PCI function as the machine sees it. Regions are numbered in the order
// of the function's memory resources; offsets are within the region.
class PciFunctionModel {
 public:
  virtual ~PciFunctionModel() = default;
  virtual std::uint64_t RegionLength(unsigned region) const = 0;
  virtual std::uint32_t ReadRegion32(unsigned region, std::uint64_t offset) = 0;
  virtual void WriteRegion32(unsigned region, std::uint64_t offset, std::uint32_t value) = 0;
  // Copies up to length bytes of configuration space from offset; returns the
  // number of bytes copied (0 beyond the end of the space).
  virtual std::uint32_t ReadConfig(void* buffer, std::uint32_t offset, std::uint32_t length) = 0;
  // Called when the function is plugged into the machine (both non-null) and
  // when it is unplugged (both null). The model must not use them afterwards.
  virtual void Connect(InterruptLine* line, HostMemoryPort* host) = 0;
};

}  // namespace tk::kernel
