// Board-level operations: reset, init code, firmware version, serial number.
#include <vector>

#include "board_primitives.h"
#include "tk40912/board_map.h"
#include "export_guard.h"
#include "init_code_file.h"
#include "library_lock.h"
#include "platform/tick_count.h"

using namespace tk;

namespace {

constexpr int kReadyPolls = 100;
constexpr uint32_t kReadyPollMs = 10;
constexpr int kResetAttempts = 2;
constexpr int kEdclReopenAttempts = 10;
constexpr int kNoAnswer = 2;  // primitive result: the board did not answer
constexpr uint32_t kInitCodeStartPauseMs = 100;

// Resets the board, waits for its ready word and restarts the device. A
// first attempt that never sees the ready word still restarts the device
// before the second reset; the second attempt gives up without a restart.
int32_t ResetPcieBoard(BoardDesc* board) {
  for (int attempt = 1; attempt <= kResetAttempts; ++attempt) {
    if (BoardWriteWord(board, TK_RESET_REGISTER, TK_RESET_REQUEST) != 0) return PL_ERROR;
    bool ready = false;
    for (int poll = 0; poll < kReadyPolls && !ready; ++poll) {
      platform::Sleep(kReadyPollMs);
      uint32_t word = 0;
      if (BoardReadWord(board, TK_READY_WORD, word) != 0) return PL_ERROR;
      ready = word == TK_READY_PATTERN;
    }
    if (!ready && attempt == kResetAttempts) return PL_ERROR;
    if (board->channel->Restart() != 0) return PL_ERROR;
    if (ready) return PL_OK;
  }
  return PL_ERROR;
}

// Resets the board through the link, then reopens the link: a resetting
// board may not answer the reset write, nor the first synchronisations. Each
// attempt closes the link, pauses 1000 ms and opens it again; only "no
// answer" is worth another attempt.
int32_t ResetEdclBoard(BoardDesc* board) {
  const int written = BoardWriteWord(board, TK_RESET_REGISTER, TK_RESET_REQUEST);
  if (written != 0 && written != kNoAnswer) return PL_ERROR;
  for (int attempt = 1; attempt <= kEdclReopenAttempts; ++attempt) {
    const int reopened = board->channel->Restart();
    if (reopened == 0) return PL_OK;
    if (reopened != kNoAnswer) return PL_ERROR;
  }
  return PL_ERROR;
}

// Writes the init code image to address 0 and starts it with the word 1 at
// 0x30000; image, start word and the pause after it form one DeviceMutex
// section, so no other transfer reaches the board while it starts.
int32_t LoadEdclInitCode(BoardDesc* board) {
  std::vector<uint8_t> image;
  if (!ReadInitCodeImage(image)) return PL_ERROR;
  if (!board->channel) return PL_ERROR;
  const int result = board->channel->InOneTransaction([&] {
    if (BoardWriteBlock(board, TK_INIT_CODE_IMAGE, image.data(), static_cast<uint32_t>(image.size())) != 0) return 1;
    const uint32_t start = 1;
    if (BoardWriteBlock(board, TK_INIT_CODE_START, &start, sizeof start) != 0) return 1;
    platform::Sleep(kInitCodeStartPauseMs);
    return 0;
  });
  return result == 0 ? PL_OK : PL_ERROR;
}

}  // namespace

extern "C" {

PL_API int32_t PL_ResetBoard(BoardDesc* board) {
  return GuardedExport([&]() -> int32_t {
    LibraryLockGuard lock;
    if (!IsValid(board)) return PL_ERROR;
    if (!board->channel) return PL_ERROR;
    return board->edcl ? ResetEdclBoard(board) : ResetPcieBoard(board);
  });
}

PL_API int32_t PL_LoadInitCode(BoardDesc* board) {
  return GuardedExport([&]() -> int32_t {
    LibraryLockGuard lock;
    if (!IsValid(board)) return PL_ERROR;
    if (!board->edcl) return PL_OK;  // a PCIe board starts its init code by itself
    return LoadEdclInitCode(board);
  });
}

PL_API int32_t PL_GetFirmwareVersion(BoardDesc* board, uint32_t* major, uint32_t* minor) {
  if (major == nullptr || minor == nullptr) return PL_ERROR;
  return GuardedExport([&]() -> int32_t {
    LibraryLockGuard lock;
    if (!IsValid(board)) return PL_ERROR;
    if (board->edcl) return PL_NOT_SUPPORTED;
    uint32_t version[2] = {};
    if (BoardReadBlock(board, TK_EXCHANGE_CENTRAL + TK_XB_FIRMWARE_VERSION, version, sizeof version) != 0) {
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
    if (BoardReadWord(board, TK_EXCHANGE_CENTRAL + TK_XB_SERIAL_NUMBER, value) != 0) return PL_ERROR;
    *serial = value;
    return PL_OK;
  });
}

}  // extern "C"
