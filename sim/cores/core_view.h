// A core's own view of the board: which of its addresses reach which bus
// addresses, following the local-address rules of the load library's address
// translation. Memory regions are plain bus memory; device regions are the
// register windows, whose words go through the board's window decoder.
#pragma once

#include <cstdint>
#include <vector>

#include "cores/core_id.h"

namespace tk::sim::cores {

enum class RegionKind { Memory, Device };

struct Region {
  std::uint32_t begin = 0;   // core address (bytes)
  std::uint32_t length = 0;  // bytes
  std::uint32_t bus = 0;     // bus address of `begin`
  RegionKind kind = RegionKind::Memory;

  std::uint64_t end() const { return std::uint64_t{begin} + length; }
};

using CoreView = std::vector<Region>;

// Regions sorted by core address, none overlapping.
CoreView ViewOf(CoreId id);

// The region holding [address, address + length), or null when the range is
// not wholly inside one region.
const Region* FindRegion(const CoreView& view, std::uint32_t address, std::uint32_t length);

}  // namespace tk::sim::cores
