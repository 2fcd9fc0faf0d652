// Tick counter and sleep on the monotonic clock.
#include "platform/tick_count.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

namespace tk::platform {

std::uint32_t TickCount() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened before the multiplication, so the seconds are scaled in 64 bits: 3 s and 5 ns give
  // 3000000005.
  return TickCountAt(static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec));
}

void Sleep(std::uint32_t milliseconds) noexcept {
  if (milliseconds == 0) {
    ::sched_yield();
    return;
  }
  timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal leaves the unslept time in remaining, so the loop resumes the sleep instead of
  // starting it over.
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace tk::platform
