#include "cores/core_view.h"

#include <algorithm>

namespace tk::sim::cores {
namespace {

constexpr std::uint32_t kCentralSpace = 0x60000000;
constexpr std::uint32_t kRegisterWindow = 0x80000;       // offset and length of a register window
constexpr std::uint32_t kUpperMemory = 0x100000;         // offset of a space's large memory
constexpr std::uint32_t kSpaceLength = 0x20000000;
constexpr std::uint32_t kClusterArmMemory = 0x40000;     // a cluster ARM core's local memory
constexpr std::uint32_t kCentralLowMemory = 0x80000;     // the central core's local memory
constexpr std::uint32_t kVxLocalMemory = 0x80000;
constexpr std::uint32_t kVxClusterMemory = 0x340000;     // first cluster byte a VX core reaches

// A space laid out as [low memory][register window][upper memory].
void AddSpace(CoreView& view, std::uint32_t at, std::uint32_t bus, std::uint32_t low_length) {
  view.push_back({at, low_length, bus, RegionKind::Memory});
  view.push_back({at + kRegisterWindow, kRegisterWindow, bus + kRegisterWindow, RegionKind::Device});
  view.push_back({at + kUpperMemory, kSpaceLength - kUpperMemory, bus + kUpperMemory, RegionKind::Memory});
}

}  // namespace

CoreView ViewOf(CoreId id) {
  CoreView view;
  // Local addresses below the central space.
  if (id.IsCentral()) {
    // The central core's local window and register window are the central part's.
    view.push_back({0, kCentralLowMemory, kCentralSpace, RegionKind::Memory});
    view.push_back({kRegisterWindow, kRegisterWindow, kRegisterWindow, RegionKind::Device});
    view.push_back({kUpperMemory, kSpaceLength - kUpperMemory, kCentralSpace + kUpperMemory, RegionKind::Memory});
  } else if (!id.IsVx()) {
    AddSpace(view, 0, ClusterBase(id.cluster), kClusterArmMemory);
  } else {
    const std::uint32_t local = ClusterBase(id.cluster) + kUpperMemory + kVxLocalMemory * static_cast<std::uint32_t>(id.core);
    view.push_back({0, kVxLocalMemory, local, RegionKind::Memory});
    view.push_back({kVxClusterMemory, kSpaceLength - kVxClusterMemory, ClusterBase(id.cluster) + kVxClusterMemory,
                    RegionKind::Memory});
  }
  // Absolute addresses: the central space and every cluster space.
  AddSpace(view, kCentralSpace, kCentralSpace, kCentralLowMemory);
  for (int cluster = 0; cluster < kClusters; ++cluster) {
    AddSpace(view, ClusterBase(cluster), ClusterBase(cluster), kClusterArmMemory);
  }
  std::sort(view.begin(), view.end(), [](const Region& a, const Region& b) { return a.begin < b.begin; });
  return view;
}

const Region* FindRegion(const CoreView& view, std::uint32_t address, std::uint32_t length) {
  auto after = std::upper_bound(view.begin(), view.end(), address,
                                [](std::uint32_t value, const Region& region) { return value < region.begin; });
  if (after == view.begin()) return nullptr;
  const Region& region = *(after - 1);
  if (std::uint64_t{address} + length > region.end()) return nullptr;
  return &region;
}

}  // namespace tk::sim::cores
