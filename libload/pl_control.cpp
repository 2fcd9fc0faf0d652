// Program control: status, result and the barrier with the running program.
#include "board_primitives.h"
#include "tk40912/board_map.h"
#include "export_guard.h"
#include "library_lock.h"
#include "process_settings.h"
#include "platform/tick_count.h"

using namespace tk;

namespace {

// Failed is kept apart from Waiting so that a board that cannot be read ends the wait at once and
// does not use up the timeout.
enum class Poll { Done, Waiting, Failed };

// One poll of a barrier flag, under LibraryLock. The lock is not held while
// the barrier sleeps, so that other threads of the process (the host I/O
// service among them) can reach the board while a barrier waits.
Poll PollFlag(AccessDesc* access, uint32_t flag_offset, uint32_t awaited) {
  LibraryLockGuard lock;
  // Checked at every poll, because another thread can close the access while the lock is free.
  if (!IsValid(access)) return Poll::Failed;
  uint32_t flag = 0;
  if (BoardReadBlock(access->board, access->exchange_block + flag_offset, &flag, 4) != 0) return Poll::Failed;
  return flag == awaited ? Poll::Done : Poll::Waiting;
}

// Waits until the flag holds `awaited`: PL_OK, PL_TIMEOUT or PL_ERROR.
int32_t WaitForFlag(AccessDesc* access, uint32_t flag_offset, uint32_t awaited) {
  // Unsigned subtraction keeps the elapsed time right when the 32-bit counter wraps: a start of
  // 0xFFFFFFF0 and a present count of 0x10 give 32.
  const uint32_t start = platform::TickCount();
  for (;;) {
    switch (PollFlag(access, flag_offset, awaited)) {
      case Poll::Done: return PL_OK;
      case Poll::Failed: return PL_ERROR;
      case Poll::Waiting: break;
    }
    // Read again in each round, so a changed timeout also applies to a wait in progress. Zero
    // waits without limit. The flag is polled first, so one that is already set succeeds whatever
    // the limit.
    const uint32_t limit = g_sync_timeout.load();
    if (limit != 0 && platform::TickCount() - start > limit) return PL_TIMEOUT;
    platform::Sleep(1);
  }
}

}  // namespace

extern "C" {

PL_API int32_t PL_GetStatus(AccessDesc* access, uint32_t* status) {
  return GuardedExport([&]() -> int32_t {
    LibraryLockGuard lock;
    if (!IsValid(access)) return PL_ERROR;
    uint32_t word = 0;
    if (BoardReadWord(access->board, access->exchange_block + TK_XB_STATUS, word) != 0) return PL_ERROR;
    if (status) *status = word;
    return PL_OK;
  });
}

PL_API int32_t PL_GetResult(AccessDesc* access, uint32_t* result) {
  return GuardedExport([&]() -> int32_t {
    LibraryLockGuard lock;
    if (!IsValid(access)) return PL_ERROR;
    uint32_t status = 0;
    if (BoardReadWord(access->board, access->exchange_block + TK_XB_STATUS, status) != 0) return PL_ERROR;
    // The result word counts only once the finished bit is set. Until then the caller gets
    // PL_ERROR, the same code as for a failed read.
    if ((status & TK_STATUS_FINISHED) == 0) return PL_ERROR;
    uint32_t value = 0;
    if (BoardReadWord(access->board, access->exchange_block + TK_XB_RESULT, value) != 0) return PL_ERROR;
    if (result) *result = value;
    return PL_OK;
  });
}

// Exchanges three words with the running program in a two-way handshake: offer words and raise the
// host flag, wait for the board flag, take its words and lower that flag, then wait until the host
// flag is down. Each wait has its own time limit, so a call can last about twice the timeout.
PL_API int32_t PL_SyncArray(AccessDesc* access, int32_t value, int32_t word2, int32_t word3, int32_t* out_value,
                            int32_t* out_word2, int32_t* out_word3) {
  return GuardedExport([&]() -> int32_t {
    {
      LibraryLockGuard lock;
      if (!IsValid(access)) return PL_ERROR;
      const int32_t offer[3] = {value, word2, word3};
      // The words go out before the flag. In the reverse order the program could see the flag and
      // take the words of an earlier exchange.
      if (BoardWriteBlock(access->board, access->exchange_block + TK_XB_HOST_SYNC_WORDS, offer, 12) != 0) {
        return PL_ERROR;
      }
      const uint32_t raised = 1;
      if (BoardWriteBlock(access->board, access->exchange_block + TK_XB_HOST_SYNC_FLAG, &raised, 4) != 0) {
        return PL_ERROR;
      }
    }
    if (int32_t rc = WaitForFlag(access, TK_XB_BOARD_SYNC_FLAG, 1); rc != PL_OK) return rc;
    {
      LibraryLockGuard lock;
      // The lock was free during the wait, so the access may have been closed since the first
      // check.
      if (!IsValid(access)) return PL_ERROR;
      int32_t taken[3] = {};
      if (BoardReadBlock(access->board, access->exchange_block + TK_XB_BOARD_SYNC_WORDS, taken, 12) != 0) {
        return PL_ERROR;
      }
      if (out_value) *out_value = taken[0];
      if (out_word2) *out_word2 = taken[1];
      if (out_word3) *out_word3 = taken[2];
      const uint32_t lowered = 0;
      if (BoardWriteBlock(access->board, access->exchange_block + TK_XB_BOARD_SYNC_FLAG, &lowered, 4) != 0) {
        return PL_ERROR;
      }
    }
    // The board's side lowers the host flag. Returning sooner would let the next call overwrite
    // words not yet taken. A timeout here is reported although the output values are already
    // filled in.
    return WaitForFlag(access, TK_XB_HOST_SYNC_FLAG, 0);
  });
}

PL_API int32_t PL_Sync(AccessDesc* access, int32_t value, int32_t* returned) {
  return PL_SyncArray(access, value, 0, 0, returned, nullptr, nullptr);
}

}  // extern "C"
