// The simulated board's fault record of a core (tk40912/board_map.h): read
// through the load library, checked, and told as one line of the loader's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tk40912load.h"

namespace tk::run {

struct FaultRecord {
  std::uint32_t cause = 0;
  std::uint32_t pc = 0;
  std::uint32_t address = 0;
};

// The address of the word at `offset` of `core`'s exchange block as that
// core's descriptor names it: a byte address for an ARM core, a word address
// for a VX core.
std::uint32_t ExchangeWordAddress(const CoreAddr& core, std::uint32_t offset);

// The record in the five words from the block's tag word, or nothing when
// they hold none (no tag, or a check word that does not match).
std::optional<FaultRecord> DecodeFaultRecord(const std::uint32_t words[5]);

// The record of `core`'s block read through `access` (a descriptor of that
// core), or nothing when there is none or it cannot be read.
std::optional<FaultRecord> ReadFaultRecord(AccessDesc* access, const CoreAddr& core);

// "Core 1.-1 stopped: write to an unmapped address 0x50000000 at pc
// 0x00008A34", then " (" `where` ")" when `where` is not empty; for a cause
// that names the caller, ", called from 0x..." with " (" `caller` ")".
std::string DescribeFault(const CoreAddr& core, const FaultRecord& fault, const std::string& where,
                          const std::string& caller = "");

}  // namespace tk::run
