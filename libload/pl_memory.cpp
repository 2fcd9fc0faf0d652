// Memory blocks and registers of one core.
#include "board_primitives.h"
#include "export_guard.h"
#include "library_lock.h"
#include "memory_block.h"

using namespace tk;

namespace {

// Cluster windows follow one another from here: cluster 0 at 0x80000000, 1 at 0xA0000000, 2 at
// 0xC0000000 and 3 at 0xE0000000.
constexpr uint32_t kClusterBase = 0x80000000;
constexpr uint32_t kClusterStride = 0x20000000;

// Register accesses are for ARM cores only; the address must be an aligned
// offset in the register window 0x80000..0xFFFFF.
int32_t RegisterAddress(const AccessDesc* access, uint32_t address, uint32_t& bus_address) {
  // With the alignment test the last address accepted is 0xFFFFC.
  if (address < 0x80000 || address > 0xFFFFF || address % 4 != 0) return PL_RANGE_ERROR;
  bus_address = address;
  // Cluster 2 with address 0x80004 gives 0xC0080004. Cluster -1 keeps the plain offset, which
  // addresses the central core's registers.
  if (access->cluster >= 0) bus_address += kClusterBase + kClusterStride * static_cast<uint32_t>(access->cluster);
  return PL_OK;
}

}  // namespace

extern "C" {

PL_API int32_t PL_ReadMemBlock(AccessDesc* access, uint32_t* buffer, uint32_t address, uint32_t count) {
  return GuardedExport([&]() -> int32_t {
    LibraryLockGuard lock;
    return MemoryBlockTransfer(access, buffer, address, count, AccessMode::Read);
  });
}

PL_API int32_t PL_WriteMemBlock(AccessDesc* access, const uint32_t* buffer, uint32_t address, uint32_t count) {
  return GuardedExport([&]() -> int32_t {
    LibraryLockGuard lock;
    // One transfer function serves both directions and takes a writable pointer because reading
    // fills the buffer. In Write mode the buffer is the source.
    return MemoryBlockTransfer(access, const_cast<uint32_t*>(buffer), address, count, AccessMode::Write);
  });
}

PL_API int32_t PL_ReadRegister(AccessDesc* access, uint32_t* value, uint32_t address) {
  return GuardedExport([&]() -> int32_t {
    LibraryLockGuard lock;
    // Core -1 is the ARM core, of a cluster or the central one. A wrong core gives PL_ERROR, a bad
    // address PL_RANGE_ERROR, and `*value` is set only on success.
    if (!IsValid(access) || access->core != -1 || value == nullptr) return PL_ERROR;
    uint32_t bus_address = 0;
    if (int32_t rc = RegisterAddress(access, address, bus_address); rc != PL_OK) return rc;
    uint32_t word = 0;
    if (BoardReadWord(access->board, bus_address, word) != 0) return PL_ERROR;
    *value = word;
    return PL_OK;
  });
}

PL_API int32_t PL_WriteRegister(AccessDesc* access, uint32_t value, uint32_t address) {
  return GuardedExport([&]() -> int32_t {
    LibraryLockGuard lock;
    if (!IsValid(access) || access->core != -1) return PL_ERROR;
    uint32_t bus_address = 0;
    if (int32_t rc = RegisterAddress(access, address, bus_address); rc != PL_OK) return rc;
    return BoardWriteWord(access->board, bus_address, value) == 0 ? PL_OK : PL_ERROR;
  });
}

}  // extern "C"
