#include "address_translation.h"

#include "tk40912/board_map.h"

namespace tk {
namespace {

constexpr uint32_t kCentralBase = TK_CENTRAL_SPACE;
constexpr uint32_t kClusterBase = TK_CLUSTER_SPACE0;
constexpr uint32_t kSpaceMask = TK_SPACE_LENGTH - 1;
constexpr uint32_t kLoadReserve = TK_START_STUB_AREA;

bool Fits(uint64_t offset, uint64_t end, uint64_t low, uint64_t high) {
  return offset >= low && offset < high && end <= high;
}

// Offsets into the central space.
bool CentralAllowed(uint64_t o, uint64_t n, AccessMode mode) {
  const uint64_t end = o + n;
  if (o < TK_CENTRAL_LOW_MEMORY && end <= TK_CENTRAL_LOW_MEMORY) {
    // The ExchangeBlocks at the top of the low memory may only be read.
    return mode == AccessMode::Read || end <= TK_CENTRAL_EXCHANGE_AREA;
  }
  return o >= TK_UPPER_MEMORY && o <= kSpaceMask && end <= TK_SPACE_LENGTH;
}

// Offsets into a cluster space; a block may not straddle the start of the
// shared memory.
bool ClusterAllowed(uint64_t o, uint64_t n, AccessMode mode) {
  const uint64_t end = o + n;
  if (Fits(o, end, 0, TK_CLUSTER_ARM_MEMORY)) return !(mode == AccessMode::Load && o < kLoadReserve);
  if (Fits(o, end, TK_UPPER_MEMORY, TK_CLUSTER_SHARED_MEMORY)) return true;
  return Fits(o, end, TK_CLUSTER_SHARED_MEMORY, TK_SPACE_LENGTH);
}

}  // namespace

uint32_t TranslateAddress(int32_t cluster, int32_t core, uint32_t a, uint64_t n, AccessMode mode) {
  if (n == 0) return 0;
  if (a >= kCentralBase && a < kClusterBase) {
    return CentralAllowed(a - kCentralBase, n, mode) ? a : 0;
  }
  if (a >= kClusterBase) {
    return ClusterAllowed(a & kSpaceMask, n, mode) ? a : 0;
  }
  // A local address of the descriptor's own processor.
  if (cluster < 0) {
    if (core >= 0) return 0;
    return CentralAllowed(a, n, mode) ? kCentralBase + a : 0;
  }
  const uint32_t cluster_base = tk_cluster_space(cluster);
  if (core < 0) {
    return ClusterAllowed(a, n, mode) ? cluster_base + a : 0;
  }
  const uint64_t end = uint64_t{a} + n;
  if (a < TK_VX_LOCAL_MEMORY && end <= TK_VX_LOCAL_MEMORY) {
    if (mode == AccessMode::Load && a < kLoadReserve) return 0;
    return tk_vx_local_memory(cluster, core) + a;
  }
  if (a >= TK_VX_CLUSTER_MEMORY && a <= kSpaceMask && end <= TK_SPACE_LENGTH) return cluster_base + a;
  return 0;
}

}  // namespace tk
