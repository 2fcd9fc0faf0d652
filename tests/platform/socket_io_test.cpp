// Receives that try first and receives that poll first: data that comes
// late or in pieces is taken whole, data already there is taken at once,
// every deadline holds, and a peer that goes away ends the wait.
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

constexpr auto kLate = 50ms;  // how late the peer's bytes come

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
  }
  UniqueFd near_, far_;
};

TEST_P(ReceiveWaitTest, BytesThatComeLateAndInPiecesArriveWhole) {
  std::thread sender([&] {
    std::this_thread::sleep_for(3 * kLate);
    SendAll(far_.get(), "abcd", 4);
    std::this_thread::sleep_for(kLate + 10ms);
    SendAll(far_.get(), "efgh", 4);
  });
  char got[8] = {};
  EXPECT_TRUE(ReceiveAll(near_.get(), got, sizeof got, DeadlineAfter(10s), GetParam().wait));
  sender.join();
  EXPECT_EQ(std::memcmp(got, "abcdefgh", 8), 0);
}

TEST_P(ReceiveWaitTest, BytesAlreadyThereAreTakenWithoutWaiting) {
  ASSERT_TRUE(SendAll(far_.get(), "xyz", 3));
  char got[3] = {};
  const auto deadline = Clock::now() + 1ms;  // over before any poll could matter
  EXPECT_TRUE(ReceiveAll(near_.get(), got, sizeof got, kNoDeadline, GetParam().wait));
  EXPECT_EQ(std::memcmp(got, "xyz", 3), 0);
  ASSERT_TRUE(SendAll(far_.get(), "w", 1));
  std::this_thread::sleep_until(deadline + 1ms);
  iovec iov{got, sizeof got};
  EXPECT_EQ(ReceiveSome(near_.get(), &iov, 1, deadline, GetParam().wait), 1u) << "data there is no time-out";
}

TEST_P(ReceiveWaitTest, NoDeadlineWaitsAsLongAsItTakes) {
  std::thread sender([&] {
    std::this_thread::sleep_for(4 * kLate);
    SendAll(far_.get(), "z", 1);
  });
  char got[4] = {};
  iovec iov{got, sizeof got};
  EXPECT_EQ(ReceiveSome(near_.get(), &iov, 1, kNoDeadline, GetParam().wait), 1u);
  sender.join();
  EXPECT_EQ(got[0], 'z');
}

// Each deadline ends the wait with ETIMEDOUT, and not before it.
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
    std::this_thread::sleep_for(2 * kLate);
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
                         ::testing::Values(WaitCase{"receive_first", ReceiveWait::kReceiveFirst},
                                           WaitCase{"poll_first", ReceiveWait::kPollFirst}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::detail
