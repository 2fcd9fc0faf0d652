// Finds the instruction behind a data fault of an ARM core. The engine stops
// a faulting access with the pc of the translated block's first instruction,
// but with every register as the faulting instruction found it; so the block
// is walked from its start, and the first load or store (ARM state) whose
// address range, computed from those registers, holds the faulting address is
// the one that faulted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace tk::sim::cores {

struct ArmRegisters {
  std::function<std::optional<std::uint32_t>(std::uint32_t address)> readWord;  // code memory
  std::function<std::uint32_t(unsigned index)> readRegister;                    // r0..r14
};

// The address of the faulting instruction, or nothing when no instruction of
// the first `limit` words from `block` accesses `fault_address`.
std::optional<std::uint32_t> LocateDataFault(const ArmRegisters& core, std::uint32_t block,
                                             std::uint32_t fault_address, unsigned limit = 64);

// The bytes [first, first + size) an ARM-state instruction at `pc` loads or
// stores, or nothing when it is no load or store this walk knows.
struct AccessRange {
  std::uint32_t first;
  std::uint32_t size;
};
std::optional<AccessRange> DataAccessOf(std::uint32_t instruction, std::uint32_t pc,
                                        const std::function<std::uint32_t(unsigned)>& reg);

}  // namespace tk::sim::cores
