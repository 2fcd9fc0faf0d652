/*
 * Checks each host access to a region, then routes it to the register file or, offset by the
 * aperture base, to bus memory. Accepted accesses are offered to the log; refused ones only raise
 * a counter.
 */
#include "hw/board_function.h"

namespace tk::sim::hw {

// Members are built in declaration order, so memory_, registers_, config_, faults_ and decoder_
// precede the parts that refer to them.
BoardFunction::BoardFunction(std::shared_ptr<BusMemory> memory)
    : memory_(std::move(memory)),
      registers_(kRegisterRegionLength),
      bus_(*memory_, decoder_),
      interrupts_(registers_, config_, faults_),
      engine_(registers_, bus_, interrupts_, faults_) {}

BoardFunction::~BoardFunction() = default;

std::uint64_t BoardFunction::RegionLength(unsigned region) const {
  switch (region) {
    case kRegisterRegion:
      return kRegisterRegionLength;
    case kApertureRegion:
      return kApertureLength;
    default:
      return 0;
  }
}

bool BoardFunction::Decodes(unsigned region, std::uint64_t offset) {
  if (offset % 4 == 0 && offset + 4 <= RegionLength(region)) return true;
  guestErrors_++;
  return false;
}

std::uint32_t BoardFunction::ReadRegion32(unsigned region, std::uint64_t offset) {
  // All ones is what a PCI read that nothing answers gives.
  if (!Decodes(region, offset)) return 0xFFFFFFFF;
  const auto at = static_cast<std::uint32_t>(offset);
  std::uint32_t value;
  if (region == kRegisterRegion)
    value = registers_.Read(at);
  else
    value = memory_->Peek32(registers_.Peek(kApertureBase) + at);  // makes no page
  log_.Record({false, region, at, value});
  return value;
}

void BoardFunction::WriteRegion32(unsigned region, std::uint64_t offset, std::uint32_t value) {
  if (!Decodes(region, offset)) return;
  const auto at = static_cast<std::uint32_t>(offset);
  // Logged before the write acts; a read is logged afterwards, because its entry carries the
  // value.
  log_.Record({true, region, at, value});
  if (region == kRegisterRegion)
    registers_.Write(at, value);
  else {
    // The sum wraps at 32 bits: base 0xFFFFF000 plus offset 0x2000 reaches 0x1000.
    bus_.Write32(registers_.Peek(kApertureBase) + at, value);
  }
}

std::uint32_t BoardFunction::ReadConfig(void* buffer, std::uint32_t offset, std::uint32_t length) {
  return config_.Read(buffer, offset, length);
}

void BoardFunction::Connect(kernel::InterruptLine* line, kernel::HostMemoryPort* host) {
  interrupts_.Connect(line);
  engine_.Connect(host);
}

}  // namespace tk::sim::hw
