/*
 * Forwards each transfer to the channel the descriptor owns and hands the result back unchanged,
 * so a 2 from an EDCL link reaches the caller as 2. Only the channel is tested for null; the
 * descriptor itself must be valid.
 */
#include "board_primitives.h"

namespace tk {

// A board without an open channel (a failed restart, for instance) fails
// every transfer instead of dereferencing nothing.
int BoardReadWord(BoardDesc* board, uint32_t address, uint32_t& value) {
  return board->channel ? board->channel->ReadWord(address, value) : 1;
}

int BoardWriteWord(BoardDesc* board, uint32_t address, uint32_t value) {
  return board->channel ? board->channel->WriteWord(address, value) : 1;
}

int BoardReadBlock(BoardDesc* board, uint32_t address, void* buffer, uint32_t bytes) {
  return board->channel ? board->channel->ReadBlock(address, buffer, bytes) : 1;
}

int BoardWriteBlock(BoardDesc* board, uint32_t address, const void* buffer, uint32_t bytes) {
  return board->channel ? board->channel->WriteBlock(address, buffer, bytes) : 1;
}

// A missing channel gives false here, not 1, because this answers a question and moves no data.
bool BoardWritesFromFiles(BoardDesc* board) { return board->channel && board->channel->WritesFromFiles(); }

int BoardWriteBlockFromFile(BoardDesc* board, uint32_t address, int descriptor, uint64_t position, uint32_t bytes) {
  return board->channel ? board->channel->WriteBlockFromFile(address, descriptor, position, bytes) : 1;
}

}  // namespace tk
