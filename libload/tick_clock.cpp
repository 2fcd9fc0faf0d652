/*
 * Reads elapsed milliseconds and sleeps through POSIX calls.
 */
#include "tick_clock.h"

#include <cerrno>
#include <sched.h>
#include <time.h>

namespace tk40912 {

uint32_t TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The cast keeps the low 32 bits: 4294967297 ms gives 1.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void SleepMs(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec delay{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // A sleep interrupted by a signal resumes with the time left in delay.
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

}  // namespace tk40912
