#include "address_translation.h"

namespace tk40912 {
namespace {

constexpr uint32_t kCentralBase = 0x60000000;
constexpr uint32_t kClusterBase = 0x80000000;
constexpr uint32_t kClusterStride = 0x20000000;
constexpr uint32_t kLoadReserve = 0x800;  // start stub area of a core's local memory

bool Fits(uint64_t offset, uint64_t end, uint64_t low, uint64_t high) {
  return offset >= low && offset < high && end <= high;
}

// Offsets into the central space.
bool CentralAllowed(uint64_t o, uint64_t n, AccessMode mode) {
  const uint64_t end = o + n;
  if (o < 0x80000 && end <= 0x80000) {
    // The ExchangeBlocks (offsets 0x60000..0x7FFFF) may only be read.
    return mode == AccessMode::Read || end <= 0x60000;
  }
  return o >= 0x100000 && o <= 0x1FFFFFFF && end <= 0x20000000;
}

// Offsets into a cluster space; a block may not straddle 0x300000.
bool ClusterAllowed(uint64_t o, uint64_t n, AccessMode mode) {
  const uint64_t end = o + n;
  if (Fits(o, end, 0, 0x40000)) return !(mode == AccessMode::Load && o < kLoadReserve);
  if (Fits(o, end, 0x100000, 0x300000)) return true;
  return Fits(o, end, 0x300000, 0x20000000);
}

}  // namespace

uint32_t TranslateAddress(int32_t cluster, int32_t core, uint32_t a, uint64_t n, AccessMode mode) {
  if (n == 0) return 0;
  if (a >= kCentralBase && a < kClusterBase) {
    return CentralAllowed(a - kCentralBase, n, mode) ? a : 0;
  }
  if (a >= kClusterBase) {
    return ClusterAllowed(a & 0x1FFFFFFF, n, mode) ? a : 0;
  }
  // A local address of the descriptor's own processor.
  if (cluster < 0) {
    if (core >= 0) return 0;
    return CentralAllowed(a, n, mode) ? kCentralBase + a : 0;
  }
  const uint32_t cluster_base = kClusterBase + kClusterStride * static_cast<uint32_t>(cluster);
  if (core < 0) {
    return ClusterAllowed(a, n, mode) ? cluster_base + a : 0;
  }
  const uint64_t end = uint64_t{a} + n;
  if (a < 0x80000 && end <= 0x80000) {
    if (mode == AccessMode::Load && a < kLoadReserve) return 0;
    return cluster_base + 0x100000 + 0x80000 * static_cast<uint32_t>(core) + a;
  }
  if (a >= 0x340000 && a <= 0x1FFFFFFF && end <= 0x20000000) return cluster_base + a;
  return 0;
}

}  // namespace tk40912
