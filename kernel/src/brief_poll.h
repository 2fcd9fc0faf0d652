// Waits that usually end within microseconds. Waking a thread that sleeps on a
// futex costs tens of microseconds on a virtual machine, far more than the wait
// itself, so a waiter first spins, then polls while yielding its processor to
// whoever is about to end the wait, and only then goes to sleep.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>

namespace tk::kernel::detail {

inline constexpr auto kSpinBeforeYield = std::chrono::microseconds(10);
inline constexpr auto kSpinBetweenYields = std::chrono::microseconds(5);
inline constexpr auto kPollBeforeSleep = std::chrono::microseconds(100);

// True as soon as done() holds; false once the poll is over without it. After
// the first kSpinBeforeYield the poller yields every kSpinBetweenYields, so a
// thread that shares its processor still gets to run, while a system call
// (about a microsecond here) rarely delays noticing the end of the wait.
template <class Done>
bool PollBriefly(Done done) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto lastYield = start;
  for (unsigned i = 0;; ++i) {
    if (done()) return true;
    if (i % 64 != 63) {
      __builtin_ia32_pause();
      continue;
    }
    const auto now = Clock::now();
    if (now - start >= kPollBeforeSleep) return false;
    if (now - start >= kSpinBeforeYield && now - lastYield >= kSpinBetweenYields) {
      std::this_thread::yield();
      lastYield = Clock::now();
    }
  }
}

// Takes a mutex whose holder is about to let go of it, as when a waiter wakes
// while the thread that woke it still holds the lock: trying for a moment
// avoids sleeping in the kernel and the system call that wakes the sleeper.
inline std::unique_lock<std::mutex> LockSoon(std::mutex& mutex) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (mutex.try_lock()) return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
    __builtin_ia32_pause();
  }
  return std::unique_lock<std::mutex>(mutex);
}

}  // namespace tk::kernel::detail
