// Board and access descriptors: opening, closing, counting boards.
#include <cstdio>
#include <cstring>
#include <new>

#include "board_enumeration.h"
#include "board_open.h"
#include "descriptors.h"
#include "tk40912/board_map.h"
#include "export_guard.h"
#include "library_lock.h"
#include "process_settings.h"

namespace tk {

// The largest number that fits the two digits of the device name.
constexpr uint32_t kMaxBoardNumber = 99;

// Copies the process settings into the descriptor, so the link type, addresses and ports recorded
// for this board stay as they were when it was opened.
BoardDesc* NewBoardDesc(uint32_t board_number, std::unique_ptr<BoardChannel> channel) {
  auto* board = new BoardDesc;
  const EdclSettings& settings = GetEdclSettings();
  board->edcl = settings.edcl;
  std::memcpy(board->host_mac, settings.host_mac, 6);
  std::memcpy(board->board_mac, settings.board_mac, 6);
  board->host_port = settings.host_port;
  board->board_port = settings.board_port;
  board->board_number = board_number;
  // Board 7 gives \\.\tk40912pci07. Over EDCL there is no such device, and the number is not
  // limited to 99.
  if (!board->edcl && board_number <= kMaxBoardNumber) {
    std::snprintf(board->device_path, sizeof board->device_path, "\\\\.\\tk40912pci%2.2u", board_number);
  }
  board->channel = std::move(channel);
  board->signature = BoardDesc::kSignature;  // set last: the descriptor is complete
  return board;
}

// No access may still be open on the board, because an AccessDesc holds a plain pointer to it.
void DestroyBoardDesc(BoardDesc* board) {
  board->signature = 0;  // cleared first: the descriptor is no longer usable
  board->channel.reset();
  delete board;
}

}  // namespace tk

using namespace tk;

extern "C" {

PL_API int32_t PL_GetBoardCount(uint32_t* count) {
  return GuardedExport([&]() -> int32_t {
    if (GetEdclSettings().edcl) return PL_NOT_SUPPORTED;
    uint32_t found = 0;
    if (!CountPcieBoards(found)) return PL_ERROR;
    if (count) *count = found;
    return PL_OK;
  });
}

PL_API int32_t PL_GetBoardDesc(uint32_t board_number, BoardDesc** out) {
  return GuardedExport([&]() -> int32_t {
    const EdclSettings& settings = GetEdclSettings();
    if (!settings.edcl && board_number > kMaxBoardNumber) return PL_ERROR;
    // Opened before the descriptor exists, so a failure leaves nothing to undo and `*out`
    // untouched.
    std::unique_ptr<BoardChannel> channel = OpenBoardChannel(board_number, settings);
    if (!channel) return PL_ERROR;
    BoardDesc* board = NewBoardDesc(board_number, std::move(channel));
    // Without an output pointer the call serves as a probe: PL_OK says that the board could be
    // opened, and it is closed again at once.
    if (out == nullptr) {
      DestroyBoardDesc(board);
      return PL_OK;
    }
    *out = board;
    return PL_OK;
  });
}

PL_API int32_t PL_CloseBoardDesc(BoardDesc* board) {
  return GuardedExport([&]() -> int32_t {
    LibraryLockGuard lock;
    // PL_GetAccess raises this count and PL_CloseAccess lowers it, so the board cannot be
    // destroyed under an access that points to it.
    if (!IsValid(board) || board->open_access_count != 0) return PL_ERROR;
    DestroyBoardDesc(board);
    return PL_OK;
  });
}

PL_API int32_t PL_GetAccess(BoardDesc* board, const CoreAddr* core, AccessDesc** out) {
  return GuardedExport([&]() -> int32_t {
    LibraryLockGuard lock;
    if (!IsValid(board) || core == nullptr) return PL_ERROR;
    // Each field must lie in -1..3.
    if (static_cast<uint32_t>(core->cluster) + 1u > 4 || static_cast<uint32_t>(core->core) + 1u > 4) {
      // Adding 1 as unsigned tests both bounds at once: -1 becomes 0 and 3 becomes 4, which pass,
      // while 4 becomes 5 and -2 becomes 0xFFFFFFFF, which fail.
      return PL_ERROR;
    }
    auto* access = new (std::nothrow) AccessDesc;
    if (access == nullptr) return PL_ERROR;
    access->board = board;
    access->core = core->core;
    access->cluster = core->cluster;
    // Worked out once here; the status, result and barrier calls add their offsets to it.
    access->exchange_block = tk_exchange_block_address(core->cluster, core->core);
    access->signature = AccessDesc::kSignature;
    // With no output pointer only the arguments are checked. The count is not raised, since no
    // access remains to lower it.
    if (out == nullptr) {
      access->signature = 0;
      delete access;
      return PL_OK;
    }
    *out = access;
    ++board->open_access_count;
    return PL_OK;
  });
}

PL_API int32_t PL_CloseAccess(AccessDesc* access) {
  return GuardedExport([&]() -> int32_t {
    LibraryLockGuard lock;
    if (!IsValid(access)) return PL_ERROR;
    // Must come before the delete, as the board is reached through the access.
    --access->board->open_access_count;
    access->signature = 0;
    delete access;
    return PL_OK;
  });
}

}  // extern "C"
