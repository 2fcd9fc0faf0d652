#include "memory_block.h"

#include "board_primitives.h"

namespace tk40912 {

int32_t MemoryBlockTransfer(AccessDesc* access, void* buffer, uint32_t address, uint32_t count,
                            AccessMode mode) {
  if (!IsValid(access) || buffer == nullptr) return PL_ERROR;
  const uint64_t bytes = 4 * uint64_t{count};
  uint32_t byte_address = address;
  if (access->core >= 0) {
    // VX cores address 32-bit words.
    if (address >= 0x40000000 || bytes >= 0x40000000) return PL_RANGE_ERROR;
    byte_address = 4 * address;
  } else if (address % 4 != 0) {
    return PL_RANGE_ERROR;
  }
  const uint32_t bus_address =
      TranslateAddress(access->cluster, access->core, byte_address, count == 0 ? 1 : bytes, mode);
  if (bus_address == 0) return PL_RANGE_ERROR;
  if (count == 0) return PL_OK;
  // Every window that accepts a block is below 4 GiB in size, so bytes fits.
  const auto length = static_cast<uint32_t>(bytes);
  const int result = mode == AccessMode::Read
                         ? BoardReadBlock(access->board, bus_address, buffer, length)
                         : BoardWriteBlock(access->board, bus_address, buffer, length);
  return result == 0 ? PL_OK : PL_ERROR;
}

}  // namespace tk40912
