/*
 * Spins until its swap returns 0; not recursive, so a holder that takes it again never returns.
 */
#include "library_lock.h"

#include <sched.h>

namespace tk {

std::atomic<uint32_t> LibraryLock::word_{0};

void LibraryLock::Take() {
  while (word_.exchange(1, std::memory_order_acquire) != 0) {
    sched_yield();
  }
}

void LibraryLock::Release() { word_.exchange(0, std::memory_order_release); }

}  // namespace tk
