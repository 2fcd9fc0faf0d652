// Receives that try first and receives that poll first: data that comes
// late or in pieces is taken whole, data already there is taken at once,
// every deadline holds, and a peer that goes away ends the wait. Large
// transfers, which wait in blocking calls, keep the same promises on
// blocking and non-blocking sockets.
#include "socket_io.h"
#include "socket_pair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace tk::platform::detail {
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
    ASSERT_TRUE(test::MakeSocketPair(near_, far_));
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

// Larger than a socket holds, so both ends wait for each other.
constexpr std::size_t kLarge = 3u << 20;

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
  return bytes;
}

struct SocketCase {
  const char* name;
  bool non_blocking;
};

class LargeTransferTest : public ::testing::TestWithParam<SocketCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::MakeSocketPair(near_, far_));
    if (GetParam().non_blocking) {
      for (int fd : {near_.get(), far_.get()}) ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
    }
  }
  UniqueFd near_, far_;
};

TEST_P(LargeTransferTest, ALargeSendArrivesWholeAndInOrder) {
  const std::vector<std::uint8_t> sent = Pattern(kLarge);
  std::vector<std::uint8_t> got(kLarge);
  bool sent_ok = false;
  std::thread sender([&] {
    // Vectors of odd lengths, after a pause that makes the receiver wait.
    std::this_thread::sleep_for(kLate);
    std::vector<std::uint8_t> copy = sent;
    iovec iov[3] = {{copy.data(), 12345}, {copy.data() + 12345, 1u << 20}, {copy.data() + 12345 + (1u << 20), 0}};
    iov[2].iov_len = kLarge - 12345 - (1u << 20);
    sent_ok = SendAll(far_.get(), iov, 3, DeadlineAfter(10s));
  });
  EXPECT_TRUE(ReceiveAll(near_.get(), got.data(), got.size(), kNoDeadline));
  sender.join();
  EXPECT_TRUE(sent_ok);
  EXPECT_TRUE(got == sent);
}

TEST_P(LargeTransferTest, ALargeReceiveTakesWhatIsAlreadyTherePastItsDeadline) {
  constexpr std::size_t kSize = 100 * 1024;  // large, and within what the socket holds
  const std::vector<std::uint8_t> sent = Pattern(kSize);
  ASSERT_TRUE(SendAll(far_.get(), sent.data(), sent.size(), DeadlineAfter(10s)));
  std::vector<std::uint8_t> got(kSize);
  EXPECT_TRUE(ReceiveAll(near_.get(), got.data(), got.size(), Clock::now() - 1ms));
  EXPECT_TRUE(got == sent);
}

// A peer that sends half and then nothing: the receive ends at its deadline.
TEST_P(LargeTransferTest, ALargeReceiveEndsAtItsDeadline) {
  const std::vector<std::uint8_t> half = Pattern(64 * 1024);
  ASSERT_TRUE(SendAll(far_.get(), half.data(), half.size(), DeadlineAfter(10s)));
  std::vector<std::uint8_t> got(128 * 1024);
  const auto start = Clock::now();
  errno = 0;
  EXPECT_FALSE(ReceiveAll(near_.get(), got.data(), got.size(), start + 150ms));
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(Clock::now() - start, 150ms);
  EXPECT_EQ(std::memcmp(got.data(), half.data(), half.size()), 0);
}

// A peer that reads nothing: the send ends at its deadline.
TEST_P(LargeTransferTest, ALargeSendEndsAtItsDeadline) {
  const std::vector<std::uint8_t> sent = Pattern(kLarge);
  const auto start = Clock::now();
  errno = 0;
  EXPECT_FALSE(SendAll(far_.get(), sent.data(), sent.size(), start + 150ms));
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(Clock::now() - start, 150ms);
}

// A peer that goes away in the middle ends the wait at once; the send raises
// no SIGPIPE (the test process would die of it).
TEST_P(LargeTransferTest, APeerThatGoesAwayEndsALargeSend) {
  const std::vector<std::uint8_t> sent = Pattern(kLarge);
  {
    UniqueFd sender, gone;
    ASSERT_TRUE(test::MakeSocketPair(sender, gone));
    gone.Reset();  // before the send begins
    errno = 0;
    EXPECT_FALSE(SendAll(sender.get(), sent.data(), sent.size(), kNoDeadline));
    EXPECT_EQ(errno, EPIPE);
  }
  std::thread closer([&] {
    std::vector<std::uint8_t> some(4096);
    ReceiveAll(near_.get(), some.data(), some.size(), DeadlineAfter(10s));
    near_.Reset();
  });
  EXPECT_FALSE(SendAll(far_.get(), sent.data(), sent.size(), kNoDeadline));
  closer.join();
}

TEST_P(LargeTransferTest, APeerThatGoesAwayEndsALargeReceive) {
  const std::vector<std::uint8_t> sent = Pattern(1000);
  ASSERT_TRUE(SendAll(far_.get(), sent.data(), sent.size(), DeadlineAfter(10s)));
  std::thread closer([&] {
    std::this_thread::sleep_for(kLate);
    far_.Reset();
  });
  std::vector<std::uint8_t> got(kLarge);
  EXPECT_FALSE(ReceiveAll(near_.get(), got.data(), got.size(), kNoDeadline));
  closer.join();
  EXPECT_EQ(std::memcmp(got.data(), sent.data(), sent.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Sockets, LargeTransferTest,
                         ::testing::Values(SocketCase{"blocking", false}, SocketCase{"non_blocking", true}),
                         [](const ::testing::TestParamInfo<SocketCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tk::platform::detail
