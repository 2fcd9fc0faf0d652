// A core's own view of the board: which of its addresses reach which bus
// addresses, following the local-address rules of the load library's address
// translation. Memory regions are plain bus memory; device regions are the
// register windows, and the pages of the words the board acts on (claimed
// in its window decoder), whose words go through the board's bus.
#pragma once

#include <cstdint>
#include <vector>

#include "cores/core_id.h"
#include "hw/window_decoder.h"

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

// Regions sorted by core address, none overlapping. Every page of plain
// memory that holds one of the `claimed` bus words is a device page.
CoreView ViewOf(CoreId id, const std::vector<hw::WindowDecoder::Range>& claimed = {});

// The region holding [address, address + length), or null when the range is
// not wholly inside one region.
const Region* FindRegion(const CoreView& view, std::uint32_t address, std::uint32_t length);

}  // namespace tk::sim::cores
