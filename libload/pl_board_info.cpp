// Board-level operations: reset, init code, firmware version, serial number.
#include "board_primitives.h"
#include "exchange_block.h"
#include "export_guard.h"
#include "library_lock.h"

using namespace tk40912;

extern "C" {

PL_API int32_t PL_ResetBoard(BoardDesc* board) {
  return GuardedExport([&]() -> int32_t {
    LibraryLockGuard lock;
    if (!IsValid(board)) return PL_ERROR;
    // The reset needs the device restart of the PCIe channel and the
    // reopening of the EDCL channel; neither is available in this build.
    return PL_ERROR;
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
