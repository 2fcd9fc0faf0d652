#include "memory_block.h"

#include "board_primitives.h"

namespace tk {

namespace {

// Checks a transfer of `count` words at `address` and finds where it goes on
// the bus. PL_OK with `length` in bytes (0 for no words), or the refusal.
int32_t BlockOnBus(AccessDesc* access, uint32_t address, uint32_t count, AccessMode mode, uint32_t& bus_address,
                   uint32_t& length) {
  if (!IsValid(access)) return PL_ERROR;
  const uint64_t bytes = 4 * uint64_t{count};
  uint32_t byte_address = address;
  if (access->core >= 0) {
    // VX cores address 32-bit words.
    if (address >= 0x40000000 || bytes >= 0x40000000) return PL_RANGE_ERROR;
    byte_address = 4 * address;
  } else if (address % 4 != 0) {
    return PL_RANGE_ERROR;
  }
  bus_address = TranslateAddress(access->cluster, access->core, byte_address, count == 0 ? 1 : bytes, mode);
  if (bus_address == 0) return PL_RANGE_ERROR;
  // Every window that accepts a block is below 4 GiB in size, so bytes fits.
  length = static_cast<uint32_t>(bytes);
  return PL_OK;
}

}  // namespace

int32_t MemoryBlockTransfer(AccessDesc* access, void* buffer, uint32_t address, uint32_t count,
                            AccessMode mode) {
  if (buffer == nullptr) return PL_ERROR;
  uint32_t bus_address = 0;
  uint32_t length = 0;
  if (const int32_t refusal = BlockOnBus(access, address, count, mode, bus_address, length); refusal != PL_OK) {
    return refusal;
  }
  if (count == 0) return PL_OK;
  const int result = mode == AccessMode::Read
                         ? BoardReadBlock(access->board, bus_address, buffer, length)
                         : BoardWriteBlock(access->board, bus_address, buffer, length);
  return result == 0 ? PL_OK : PL_ERROR;
}

int32_t MemoryBlockWriteFromFile(AccessDesc* access, int descriptor, uint64_t position, uint32_t address,
                                 uint32_t count) {
  uint32_t bus_address = 0;
  uint32_t length = 0;
  if (const int32_t refusal = BlockOnBus(access, address, count, AccessMode::Write, bus_address, length);
      refusal != PL_OK) {
    return refusal;
  }
  if (count == 0) return PL_OK;
  return BoardWriteBlockFromFile(access->board, bus_address, descriptor, position, length) == 0 ? PL_OK : PL_ERROR;
}

}  // namespace tk
