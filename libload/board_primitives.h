// The board-level transfer primitives. Every other piece of the library
// reaches the board only through these. 0 = success.
#pragma once

#include <cstdint>

#include "descriptors.h"

namespace tk {

int BoardReadWord(BoardDesc* board, uint32_t address, uint32_t& value);
int BoardWriteWord(BoardDesc* board, uint32_t address, uint32_t value);
int BoardReadBlock(BoardDesc* board, uint32_t address, void* buffer, uint32_t bytes);
int BoardWriteBlock(BoardDesc* board, uint32_t address, const void* buffer, uint32_t bytes);

// Whether BoardWriteBlockFromFile may be used on this board's channel.
bool BoardWritesFromFiles(BoardDesc* board);
// Writes `bytes` of an open file, from `position` on, at `address`.
int BoardWriteBlockFromFile(BoardDesc* board, uint32_t address, int descriptor, uint64_t position, uint32_t bytes);

}  // namespace tk
