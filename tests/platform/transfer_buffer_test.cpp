// The board host's transfer buffers: kept for later connections, charged to
// the budget while kept, and given up when a request needs their room.
#include "transfer_buffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace tk::platform::detail {
namespace {

constexpr std::size_t kMiB = 1u << 20;

std::chrono::steady_clock::time_point Soon() { return std::chrono::steady_clock::now() + std::chrono::milliseconds(50); }

TEST(TransferBufferTest, AnEndedConnectionsBufferServesTheNextWithItsBytes) {
  TransferBudget budget(64 * kMiB);
  SpareBuffers spares(budget);
  std::uint8_t* first = nullptr;
  {
    TransferBuffer connection(spares, 4 * kMiB);
    ASSERT_EQ(connection.Reserve(16 * kMiB, Soon()), TransferBuffer::Result::kReady);
    first = connection.First(16 * kMiB).data();
    std::memset(first, 0x5A, 16 * kMiB);
  }
  // Kept, and still charged: the pages are not handed back.
  EXPECT_EQ(budget.Used(), 16 * kMiB);
  TransferBuffer next(spares, 4 * kMiB);
  ASSERT_EQ(next.Reserve(8 * kMiB, Soon()), TransferBuffer::Result::kReady);
  EXPECT_EQ(next.First(8 * kMiB).data(), first);
  EXPECT_EQ(budget.Used(), 16 * kMiB);
}

TEST(TransferBufferTest, SparesGiveWayToARequestThatNeedsTheirRoom) {
  TransferBudget budget(24 * kMiB);
  SpareBuffers spares(budget);
  {
    TransferBuffer a(spares, 4 * kMiB), b(spares, 4 * kMiB);
    ASSERT_EQ(a.Reserve(8 * kMiB, Soon()), TransferBuffer::Result::kReady);
    ASSERT_EQ(b.Reserve(8 * kMiB, Soon()), TransferBuffer::Result::kReady);
  }
  EXPECT_EQ(budget.Used(), 16 * kMiB);
  // 20 MiB fits only once both idle spares are gone.
  TransferBuffer large(spares, 4 * kMiB);
  EXPECT_EQ(large.Reserve(20 * kMiB, Soon()), TransferBuffer::Result::kReady);
  EXPECT_EQ(budget.Used(), 20 * kMiB);
}

TEST(TransferBufferTest, KeepsFewSparesNoHugeOnesAndNoneThatCrowdOutALargestTransfer) {
  struct Case {
    const char* what;
    std::size_t budget, reserve;
    std::vector<std::size_t> ended;  // buffer sizes of connections that end, in order
    std::size_t kept;                // bytes still charged after them
  };
  const Case cases[] = {
      {"the smallest goes when too many", 256 * kMiB, 4 * kMiB, {2 * kMiB, 4 * kMiB, 8 * kMiB}, 12 * kMiB},
      {"a buffer above the kept size is freed", 256 * kMiB, 4 * kMiB, {SpareBuffers::kLargestKept + kMiB}, 0},
      {"not kept when a largest transfer would not fit beside it", 32 * kMiB, 24 * kMiB, {16 * kMiB}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransferBudget budget(c.budget);
    SpareBuffers spares(budget);
    for (std::size_t size : c.ended) {
      TransferBuffer connection(spares, c.reserve);
      ASSERT_EQ(connection.Reserve(size, Soon()), TransferBuffer::Result::kReady);
    }
    EXPECT_EQ(budget.Used(), c.kept);
    spares.Drain();
    EXPECT_EQ(budget.Used(), 0u);
  }
}

}  // namespace
}  // namespace tk::platform::detail
