// The 32-bit millisecond tick counter and the millisecond sleep.
#pragma once

#include <cstdint>

namespace tk::platform {

// Milliseconds of the monotonic clock, truncated to 32 bits: the counter
// wraps to 0 after 2^32 ms (about 49.7 days).
std::uint32_t TickCount() noexcept;

// The counter value for a monotonic clock reading in nanoseconds.
constexpr std::uint32_t TickCountAt(std::uint64_t monotonic_ns) {
  return static_cast<std::uint32_t>(monotonic_ns / 1000000u);
}

// Milliseconds from start to now, right across a wrap of the counter (for
// intervals below 2^32 ms).
constexpr std::uint32_t TicksElapsed(std::uint32_t start, std::uint32_t now) { return now - start; }

// Sleeps at least this many milliseconds (interrupted sleeps are resumed);
// 0 only gives up the rest of the time slice.
void Sleep(std::uint32_t milliseconds) noexcept;

}  // namespace tk::platform
