// Waits that usually end within microseconds. Waking a thread that sleeps on a
// futex costs tens of microseconds on a virtual machine, far more than the wait
// itself, so a waiter first spins, then polls while yielding its processor to
// whoever is about to end the wait, and only then goes to sleep.
#pragma once

#include <chrono>
#include <thread>

namespace tk::kernel::detail {

inline constexpr auto kSpinBeforeYield = std::chrono::microseconds(10);
inline constexpr auto kPollBeforeSleep = std::chrono::microseconds(250);

// True as soon as done() holds; false once the poll is over without it.
template <class Done>
bool PollBriefly(Done done) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (unsigned i = 0;; ++i) {
    if (done()) return true;
    if (i % 64 != 63) {
      __builtin_ia32_pause();
      continue;
    }
    const auto waited = Clock::now() - start;
    if (waited >= kPollBeforeSleep) return false;
    if (waited >= kSpinBeforeYield) std::this_thread::yield();
  }
}

}  // namespace tk::kernel::detail
