// The two opaque descriptors handed out by the load library. Each carries a
// signature word that is valid only while the descriptor is open, so a stale
// or foreign pointer is refused instead of being used.
#pragma once

#include <cstdint>
#include <memory>

#include "board_channel.h"
#include "tk40912load.h"

struct BoardDesc {
  static constexpr uint32_t kSignature = 0x04090012;

  uint32_t signature = 0;
  uint8_t edcl = 0;
  uint8_t host_mac[6] = {};
  uint8_t board_mac[6] = {};
  uint16_t host_port = 0;   // network byte order
  uint16_t board_port = 0;  // network byte order
  uint32_t board_number = 0;
  char device_path[17] = {};
  std::unique_ptr<tk::BoardChannel> channel;  // device or EDCL link
  int32_t open_access_count = 0;
};

struct AccessDesc {
  static constexpr uint32_t kSignature = 0x3A7C3A7C;

  uint32_t signature = 0;
  BoardDesc* board = nullptr;  // not owned
  int32_t core = -1;
  int32_t cluster = -1;
  uint32_t exchange_block = 0;
};

namespace tk {

inline bool IsValid(const BoardDesc* board) {
  return board != nullptr && board->signature == BoardDesc::kSignature;
}

inline bool IsValid(const AccessDesc* access) {
  return access != nullptr && access->signature == AccessDesc::kSignature;
}

// Creates a board descriptor around an already opened channel, with the
// channel settings copied from EdclSettings. Used by PL_GetBoardDesc and by
// tests that supply their own channel.
BoardDesc* NewBoardDesc(uint32_t board_number, std::unique_ptr<BoardChannel> channel);

// Clears the signature and releases the descriptor with its channel.
void DestroyBoardDesc(BoardDesc* board);

}  // namespace tk
