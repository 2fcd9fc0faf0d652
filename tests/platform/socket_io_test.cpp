// Receives on every kind of waiting (a poll per wait, blocking receives
// bounded by the socket's slice, blocking only without a deadline): data
// that comes late is still taken, every deadline holds, and a peer that goes
// away ends the wait.
#include "socket_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace platform::detail {
namespace {

using namespace std::chrono_literals;

struct WaitCase {
  const char* name;
  ReceiveWait wait;
};

class ReceiveWaitTest : public ::testing::TestWithParam<WaitCase> {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    near_ = UniqueFd(fds[0]);
    far_ = UniqueFd(fds[1]);
    if (GetParam().wait == ReceiveWait::kSliced) {
      ASSERT_TRUE(SetReceiveSlice(near_.get()));
    }
  }
  UniqueFd near_, far_;
};

TEST_P(ReceiveWaitTest, BytesThatComeAfterSeveralSlicesArriveWhole) {
  std::thread sender([&] {
    std::this_thread::sleep_for(3 * kReceiveSlice);
    SendAll(far_.get(), "abcd", 4);
    std::this_thread::sleep_for(kReceiveSlice + 10ms);
    SendAll(far_.get(), "efgh", 4);
  });
  char got[8] = {};
  EXPECT_TRUE(ReceiveAll(near_.get(), got, sizeof got, DeadlineAfter(10s), GetParam().wait));
  sender.join();
  EXPECT_EQ(std::memcmp(got, "abcdefgh", 8), 0);
}

TEST_P(ReceiveWaitTest, NoDeadlineWaitsPastManySlices) {
  std::thread sender([&] {
    std::this_thread::sleep_for(4 * kReceiveSlice);
    SendAll(far_.get(), "z", 1);
  });
  char got[4] = {};
  iovec iov{got, sizeof got};
  EXPECT_EQ(ReceiveSome(near_.get(), &iov, 1, kNoDeadline, GetParam().wait), 1u);
  sender.join();
  EXPECT_EQ(got[0], 'z');
}

// Deadlines shorter than a slice, and longer ones that do not fall on a
// slice's end: each ends the wait with ETIMEDOUT, and not before it.
TEST_P(ReceiveWaitTest, EveryDeadlineHolds) {
  for (auto timeout : {20ms, 130ms}) {
    char got[4];
    const auto start = Clock::now();
    errno = 0;
    EXPECT_FALSE(ReceiveAll(near_.get(), got, sizeof got, start + timeout, GetParam().wait));
    const auto waited = Clock::now() - start;
    EXPECT_EQ(errno, ETIMEDOUT) << timeout.count() << " ms";
    EXPECT_GE(waited, timeout);
  }
}

TEST_P(ReceiveWaitTest, APeerThatGoesAwayEndsTheWait) {
  std::thread closer([&] {
    std::this_thread::sleep_for(2 * kReceiveSlice);
    ::shutdown(near_.get(), SHUT_RDWR);  // as a server that stops does to its connections
  });
  char got[4];
  EXPECT_FALSE(ReceiveAll(near_.get(), got, sizeof got, kNoDeadline, GetParam().wait));
  closer.join();

  far_.Reset();
  iovec iov{got, sizeof got};
  EXPECT_EQ(ReceiveSome(near_.get(), &iov, 1, DeadlineAfter(10s), GetParam().wait), 0u);
}

INSTANTIATE_TEST_SUITE_P(Waits, ReceiveWaitTest,
                         ::testing::Values(WaitCase{"poll", ReceiveWait::kPoll},
                                           WaitCase{"sliced", ReceiveWait::kSliced},
                                           WaitCase{"unbounded_only", ReceiveWait::kUnboundedOnly}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::detail
