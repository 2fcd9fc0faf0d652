// LibraryLock: the process-wide spin lock that serialises the locked PL_
// exports of one process. Taken before DeviceMutex, never after it.
#pragma once

#include <atomic>
#include <cstdint>

namespace tk {

class LibraryLock {
 public:
  // Atomic exchange of 1 into the lock word; yields the time slice between tries.
  static void Take();
  static void Release();

 private:
  static std::atomic<uint32_t> word_;
};

// Holds LibraryLock for one scope, so every return path releases it.
class LibraryLockGuard {
 public:
  LibraryLockGuard() { LibraryLock::Take(); }
  ~LibraryLockGuard() { LibraryLock::Release(); }
  LibraryLockGuard(const LibraryLockGuard&) = delete;
  LibraryLockGuard& operator=(const LibraryLockGuard&) = delete;
};

}  // namespace tk
