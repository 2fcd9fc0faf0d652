/*
 * Reserves 4 GiB of inaccessible host addresses, then maps the view's memory regions into it at
 * their core addresses. Page protection is later switched one page at a time, and the destructor
 * unmaps the whole range at once.
 */
#include "cores/core_address_space.h"

#include <sys/mman.h>

namespace tk::sim::cores {
namespace {

constexpr std::uint64_t kSpaceBytes = 1ULL << 32;
constexpr std::uint64_t kPage = 4096;

}  // namespace

CoreAddressSpace::CoreAddressSpace(const CoreView& view, const hw::BusMemory& memory) {
  void* reserved = mmap(nullptr, kSpaceBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) return;
  auto* base = static_cast<std::uint8_t*>(reserved);
  for (const Region& region : view) {
    if (region.kind != RegionKind::Memory) continue;
    // Whole pages only: a part page stays with the callbacks.
    const std::uint64_t first = (std::uint64_t{region.begin} + kPage - 1) / kPage * kPage;
    // The end rounds down as the start rounds up: a region from 0x1800 to 0x3900 maps only 0x2000
    // to 0x3000.
    const std::uint64_t last = region.end() / kPage * kPage;
    if (first >= last) continue;
    if (!memory.MapAt(base + first, region.bus + (first - region.begin), last - first)) {
      munmap(base, kSpaceBytes);
      return;
    }
  }
  // Set only after every mapping succeeded, so a failure leaves base() null.
  base_ = base;
}

void CoreAddressSpace::SetAccessible(std::uint32_t address, bool accessible) const {
  if (base_ == nullptr) return;
  mprotect(base_ + (address & ~(kPage - 1)), kPage, accessible ? PROT_READ | PROT_WRITE : PROT_NONE);
}

CoreAddressSpace::~CoreAddressSpace() {
  if (base_ != nullptr) munmap(base_, kSpaceBytes);
}

}  // namespace tk::sim::cores
