// The 32-bit tick counter and its wrap, and the sleep.
#include "platform/tick_count.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tk::platform {
namespace {

// Checks the conversion from nanoseconds to 32-bit ticks and the difference of two ticks with
// fixed tables, then both together with Sleep on the real clock. The tables reach the wrap at 2 to
// the 32 milliseconds, about 49.7 days, without waiting for it.
constexpr std::uint64_t kMs = 1000000;

struct TickCase {
  std::uint64_t monotonic_ns;
  std::uint32_t ticks;
  // GoogleTest finds this by argument-dependent lookup and uses it to print the case when a test
  // fails.
  friend void PrintTo(const TickCase& c, std::ostream* os) { *os << c.monotonic_ns << " ns"; }
};

class TickCountAtTest : public ::testing::TestWithParam<TickCase> {};

TEST_P(TickCountAtTest, CountsMillisecondsModulo2To32) {
  EXPECT_EQ(TickCountAt(GetParam().monotonic_ns), GetParam().ticks);
}

// One nanosecond short of a millisecond still counts as 0. The last two cases lie at and just past
// the wrap: 2 to the 32 plus 5 milliseconds, and 7 ns, give 5.
INSTANTIATE_TEST_SUITE_P(Values, TickCountAtTest,
                         ::testing::Values(TickCase{0, 0}, TickCase{999999, 0}, TickCase{kMs, 1},
                                           TickCase{0xFFFFFFFFull * kMs, 0xFFFFFFFF},
                                           TickCase{0x100000000ull * kMs, 0},
                                           TickCase{(0x100000000ull + 5) * kMs + 7, 5}));

struct ElapsedCase {
  std::uint32_t start;
  std::uint32_t now;
  std::uint32_t elapsed;
  friend void PrintTo(const ElapsedCase& c, std::ostream* os) { *os << c.start << " to " << c.now; }
};

class TicksElapsedTest : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(TicksElapsedTest, ElapsedTimeIsRightAcrossTheWrap) {
  EXPECT_EQ(TicksElapsed(GetParam().start, GetParam().now), GetParam().elapsed);
}

// Unsigned subtraction carries over the wrap: from 0xFFFFFF00 there are 0x100 ticks to zero and
// 0x100 more to now, 0x200 in all.
INSTANTIATE_TEST_SUITE_P(Values, TicksElapsedTest,
                         ::testing::Values(ElapsedCase{100, 350, 250}, ElapsedCase{0xFFFFFF00, 0x00000100, 0x200},
                                           ElapsedCase{0xFFFFFFFF, 0, 1}, ElapsedCase{5, 5, 0}));

TEST(TickCount, FollowsTheMonotonicClockAcrossASleep) {
  const std::uint32_t start = TickCount();
  const auto before = std::chrono::steady_clock::now();
  Sleep(30);
  const auto slept = std::chrono::steady_clock::now() - before;
  const std::uint32_t elapsed = TicksElapsed(start, TickCount());
  EXPECT_GE(slept, std::chrono::milliseconds(30));
  EXPECT_GE(elapsed, 29u);  // the counter truncates to whole milliseconds
  // A sleep of 30.4 ms begun at 10.9 ms ends at 41.3, so the ticks go from 10 to 41: 31, one more
  // than the truncated sleep.
  EXPECT_LE(elapsed, std::chrono::duration_cast<std::chrono::milliseconds>(slept).count() + 1);
}

}  // namespace
}  // namespace tk::platform
