/*
 * Builds the sorted table that translates a core's addresses to bus addresses, and looks ranges up
 * in it. ViewOf lays down the core's local regions, then the absolute ones, turns pages with
 * claimed words into device pages and sorts the result. FindRegion's binary search depends on that
 * order and on regions not overlapping.
 */
#include "cores/core_view.h"

#include <algorithm>

namespace tk::sim::cores {
namespace {

constexpr std::uint32_t kCentralSpace = TK_CENTRAL_SPACE;
constexpr std::uint32_t kRegisterWindow = TK_REGISTER_WINDOW;
constexpr std::uint32_t kUpperMemory = TK_UPPER_MEMORY;
constexpr std::uint32_t kSpaceLength = TK_SPACE_LENGTH;
constexpr std::uint32_t kClusterArmMemory = TK_CLUSTER_ARM_MEMORY;
constexpr std::uint32_t kCentralLowMemory = TK_CENTRAL_LOW_MEMORY;
constexpr std::uint32_t kVxLocalMemory = TK_VX_LOCAL_MEMORY;
constexpr std::uint32_t kVxClusterMemory = TK_VX_CLUSTER_MEMORY;

// A space laid out as [low memory][register window][upper memory].
void AddSpace(CoreView& view, std::uint32_t at, std::uint32_t bus, std::uint32_t low_length) {
  view.push_back({at, low_length, bus, RegionKind::Memory});
  // The window is as long as its own offset, so it covers kRegisterWindow up to twice that value.
  view.push_back({at + kRegisterWindow, kRegisterWindow, bus + kRegisterWindow, RegionKind::Device});
  view.push_back({at + kUpperMemory, kSpaceLength - kUpperMemory, bus + kUpperMemory, RegionKind::Memory});
}

}  // namespace

// Makes the pages of `view`'s memory regions that hold bus bytes
// [begin, end) device pages.
void MakeDevicePages(CoreView& view, std::uint64_t begin, std::uint64_t end) {
  constexpr std::uint64_t kPage = 4096;
  // Widens the range to whole pages: bytes 0x5004 to 0x5008 become 0x5000 to 0x6000.
  const std::uint64_t first = begin / kPage * kPage;
  const std::uint64_t last = (end + kPage - 1) / kPage * kPage;
  CoreView split;
  for (const Region& region : view) {
    const std::uint64_t bus_begin = region.bus;
    const std::uint64_t bus_end = bus_begin + region.length;
    // Ranges are half-open, so one that merely touches the region leaves it whole. Regions that
    // are already Device pass unchanged, so several claims on one page do no harm.
    if (region.kind != RegionKind::Memory || last <= bus_begin || bus_end <= first) {
      split.push_back(region);
      continue;
    }
    const std::uint64_t cut_begin = std::max(first, bus_begin);
    const std::uint64_t cut_end = std::min(last, bus_end);
    auto part = [&](std::uint64_t from, std::uint64_t to, RegionKind kind) {
      if (from < to) {
        // Bus positions turn back into core addresses by their distance from the region's start. A
        // region at core 0, bus 0x10000, length 0x4000, with a claim in page 0x11000 becomes
        // memory at 0, device at 0x1000 and memory at 0x2000; empty parts are dropped.
        split.push_back({static_cast<std::uint32_t>(region.begin + (from - bus_begin)),
                         static_cast<std::uint32_t>(to - from), static_cast<std::uint32_t>(from), kind});
      }
    };
    part(bus_begin, cut_begin, RegionKind::Memory);
    part(cut_begin, cut_end, RegionKind::Device);
    part(cut_end, bus_end, RegionKind::Memory);
  }
  view = std::move(split);
}

CoreView ViewOf(CoreId id, const std::vector<hw::WindowDecoder::Range>& claimed) {
  CoreView view;
  // Local addresses below the central space.
  if (id.IsCentral()) {
    // The central core's local window and register window are the central part's.
    view.push_back({0, kCentralLowMemory, kCentralSpace, RegionKind::Memory});
    view.push_back({kRegisterWindow, kRegisterWindow, kRegisterWindow, RegionKind::Device});
    view.push_back({kUpperMemory, kSpaceLength - kUpperMemory, kCentralSpace + kUpperMemory, RegionKind::Memory});
  } else if (!id.IsVx()) {
    AddSpace(view, 0, tk_cluster_space(id.cluster), kClusterArmMemory);
  } else {
    const std::uint32_t local = tk_vx_local_memory(id.cluster, id.core);
    view.push_back({0, kVxLocalMemory, local, RegionKind::Memory});
    // This part keeps its offset within the cluster's space, while address 0 leads to the core's
    // own local memory.
    view.push_back({kVxClusterMemory, kSpaceLength - kVxClusterMemory, tk_cluster_space(id.cluster) + kVxClusterMemory,
                    RegionKind::Memory});
  }
  // Absolute addresses: the central space and every cluster space.
  AddSpace(view, kCentralSpace, kCentralSpace, kCentralLowMemory);
  for (int cluster = 0; cluster < TK_CLUSTERS; ++cluster) {
    AddSpace(view, tk_cluster_space(cluster), tk_cluster_space(cluster), kClusterArmMemory);
  }
  // Runs after all regions are in place, because the same bus page can appear under both a local
  // and an absolute address, and each appearance must become a device page.
  for (const hw::WindowDecoder::Range& range : claimed) MakeDevicePages(view, range.begin, range.end);
  std::sort(view.begin(), view.end(), [](const Region& a, const Region& b) { return a.begin < b.begin; });
  return view;
}

const Region* FindRegion(const CoreView& view, std::uint32_t address, std::uint32_t length) {
  // Finds the first region that begins after the address; the one before it is the only candidate.
  // If there is none before it, the address lies below every region or the view is empty.
  auto after = std::upper_bound(view.begin(), view.end(), address,
                                [](std::uint32_t value, const Region& region) { return value < region.begin; });
  if (after == view.begin()) return nullptr;
  const Region& region = *(after - 1);
  // The 64-bit sum keeps a range at the top of the space from wrapping: 0xFFFFFFFC plus 8 is
  // 0x100000004, not 4. A range that crosses into an adjoining region also gives null.
  if (std::uint64_t{address} + length > region.end()) return nullptr;
  // Points into the caller's view, so it is valid only while that vector is unchanged.
  return &region;
}

}  // namespace tk::sim::cores
