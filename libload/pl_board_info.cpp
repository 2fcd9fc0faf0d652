// Board-level operations: reset, init code, firmware version, serial number.
#include "board_primitives.h"
#include "exchange_block.h"
#include "export_guard.h"
#include "library_lock.h"
#include "platform/tick_count.h"

using namespace tk40912;

namespace {

constexpr uint32_t kResetRegister = 0x000CA014;
constexpr uint32_t kResetValue = 2;
constexpr uint32_t kReadyWord = 0x00000110;
constexpr uint32_t kReadyPattern = 0xA5A5A5A5;
constexpr int kReadyPolls = 100;
constexpr uint32_t kReadyPollMs = 10;
constexpr int kResetAttempts = 2;

// Resets the board, waits for its ready word and restarts the device. A
// first attempt that never sees the ready word still restarts the device
// before the second reset; the second attempt gives up without a restart.
int32_t ResetPcieBoard(BoardDesc* board) {
  for (int attempt = 1; attempt <= kResetAttempts; ++attempt) {
    if (BoardWriteWord(board, kResetRegister, kResetValue) != 0) return PL_ERROR;
    bool ready = false;
    for (int poll = 0; poll < kReadyPolls && !ready; ++poll) {
      platform::Sleep(kReadyPollMs);
      uint32_t word = 0;
      if (BoardReadWord(board, kReadyWord, word) != 0) return PL_ERROR;
      ready = word == kReadyPattern;
    }
    if (!ready && attempt == kResetAttempts) return PL_ERROR;
    if (!board->channel || board->channel->Restart() != 0) return PL_ERROR;
    if (ready) return PL_OK;
  }
  return PL_ERROR;
}

}  // namespace

extern "C" {

PL_API int32_t PL_ResetBoard(BoardDesc* board) {
  return GuardedExport([&]() -> int32_t {
    LibraryLockGuard lock;
    if (!IsValid(board)) return PL_ERROR;
    // The EDCL link cannot be reopened in this build.
    if (board->edcl) return PL_ERROR;
    return ResetPcieBoard(board);
  });
}

PL_API int32_t PL_LoadInitCode(BoardDesc* board) {
  return GuardedExport([&]() -> int32_t {
    LibraryLockGuard lock;
    if (!IsValid(board)) return PL_ERROR;
    if (!board->edcl) return PL_OK;  // a PCIe board starts its init code by itself
    return PL_ERROR;
  });
}

PL_API int32_t PL_GetFirmwareVersion(BoardDesc* board, uint32_t* major, uint32_t* minor) {
  if (major == nullptr || minor == nullptr) return PL_ERROR;
  return GuardedExport([&]() -> int32_t {
    LibraryLockGuard lock;
    if (!IsValid(board)) return PL_ERROR;
    if (board->edcl) return PL_NOT_SUPPORTED;
    uint32_t version[2] = {};
    if (BoardReadBlock(board, kCentralExchangeBlock + xb::kFirmwareVersion, version, sizeof version) != 0) {
      return PL_ERROR;
    }
    *major = version[0];
    *minor = version[1];
    return PL_OK;
  });
}

PL_API int32_t PL_GetSerialNumber(BoardDesc* board, uint32_t* serial) {
  if (serial == nullptr) return PL_ERROR;
  return GuardedExport([&]() -> int32_t {
    LibraryLockGuard lock;
    if (!IsValid(board)) return PL_ERROR;
    if (board->edcl) return PL_NOT_SUPPORTED;
    uint32_t value = 0;
    if (BoardReadWord(board, kCentralExchangeBlock + xb::kSerialNumber, value) != 0) return PL_ERROR;
    *serial = value;
    return PL_OK;
  });
}

}  // extern "C"
