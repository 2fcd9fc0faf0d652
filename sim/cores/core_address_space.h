// A core's 4 GiB address space as host memory: the memory regions of its
// view mapped at the core's own addresses (the same bytes as bus memory,
// mapped once more), every other page inaccessible. The ARM engine's loads
// and stores then reach memory with one host instruction; one that touches
// an inaccessible page (a register window, a claimed word, nothing at all)
// traps, and the engine hands it to the core's memory callbacks.
#pragma once

#include <cstdint>

#include "cores/core_view.h"
#include "hw/bus_memory.h"

namespace tk::sim::cores {

class CoreAddressSpace {
 public:
  CoreAddressSpace(const CoreView& view, const hw::BusMemory& memory);
  ~CoreAddressSpace();
  CoreAddressSpace(const CoreAddressSpace&) = delete;
  CoreAddressSpace& operator=(const CoreAddressSpace&) = delete;

  // The host address of core address 0, or null when the system refused the
  // space (the engine then goes through its page table alone).
  std::uint8_t* base() const { return base_; }

  // Makes the page of `address`, one of the view's memory pages, reachable
  // again or not (a watched page: its accesses then trap).
  void SetAccessible(std::uint32_t address, bool accessible) const;

 private:
  std::uint8_t* base_ = nullptr;
};

}  // namespace tk::sim::cores
