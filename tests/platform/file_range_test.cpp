// Sending a range of a file down a socket: exact bytes from any offset, zeros
// where the file falls short (so the peer still gets the whole length), a
// peer that has gone without SIGPIPE, and the deadline.
#include "file_range.h"
#include "socket_pair.h"
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tk::platform::detail {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9) + 1);
  return bytes;
}

class FileRangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::MakeSocketPair(near_, far_));
  }

  // A real file holding `contents`, open for reading.
  UniqueFd FileWith(const std::vector<std::uint8_t>& contents) {
    const int fd = test::UnlinkedFileWith(contents);
    EXPECT_GE(fd, 0);
    return UniqueFd(fd);
  }

  // Sends the range while the far end takes `length` bytes.
  FileSendResult SendAndReceive(int descriptor, std::uint64_t offset, std::size_t length,
                                std::vector<std::uint8_t>& received) {
    received.assign(length, 0xEE);
    bool whole = false;
    std::thread receiver([&] { whole = ReceiveAll(far_.get(), received.data(), length, DeadlineAfter(20s)); });
    const FileSendResult result = SendFileRange(near_.get(), descriptor, offset, length, DeadlineAfter(20s));
    receiver.join();
    EXPECT_TRUE(whole) << "the peer gets the whole length";
    return result;
  }

  UniqueFd near_, far_;
};

struct RangeCase {
  const char* name;
  std::size_t file_size;
  std::uint64_t offset;
  std::size_t length;
  FileSendResult result;
};

class FileRangeCaseTest : public FileRangeTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(FileRangeCaseTest, PeerGetsTheFileBytesThenZeros) {
  const RangeCase& c = GetParam();
  const auto contents = Pattern(c.file_size);
  UniqueFd file = FileWith(contents);
  std::vector<std::uint8_t> received;
  EXPECT_EQ(SendAndReceive(file.get(), c.offset, c.length, received), c.result);
  for (std::size_t i = 0; i < c.length; ++i) {
    const std::uint64_t at = c.offset + i;
    const std::uint8_t expected = at < contents.size() ? contents[at] : 0;
    ASSERT_EQ(received[i], expected) << "byte " << i;
  }
  // The socket is left as it was found: blocking.
  EXPECT_EQ(::fcntl(near_.get(), F_GETFL) & O_NONBLOCK, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, FileRangeCaseTest,
    ::testing::Values(RangeCase{"Whole", 4096, 0, 4096, FileSendResult::kSent},
                      RangeCase{"UnalignedMoreThanASocketHolds", 3 << 20, 13, (3 << 20) - 20, FileSendResult::kSent},
                      RangeCase{"Nothing", 100, 50, 0, FileSendResult::kSent},
                      RangeCase{"FileEndsInside", 1000, 500, 1000, FileSendResult::kFileShort},
                      RangeCase{"StartsPastTheEnd", 1000, 4000, 300, FileSendResult::kFileShort}),
    [](const auto& info) { return std::string(info.param.name); });

// A socket that does not block takes the range in pieces as the peer makes
// room, and is left not blocking.
TEST_F(FileRangeTest, NonBlockingSocketGetsTheWholeRange) {
  ASSERT_EQ(::fcntl(near_.get(), F_SETFL, ::fcntl(near_.get(), F_GETFL) | O_NONBLOCK), 0);
  const auto contents = Pattern(3 << 20);
  UniqueFd file = FileWith(contents);
  std::vector<std::uint8_t> received;
  EXPECT_EQ(SendAndReceive(file.get(), 0, contents.size(), received), FileSendResult::kSent);
  EXPECT_TRUE(received == contents);
  EXPECT_NE(::fcntl(near_.get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(FileRangeTest, DescriptorThatCannotBeReadGivesZeros) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  ASSERT_EQ(::write(write_end.get(), "data", 4), 4);
  std::vector<std::uint8_t> received;
  EXPECT_EQ(SendAndReceive(read_end.get(), 0, 5000, received), FileSendResult::kFileShort);
  EXPECT_EQ(received, std::vector<std::uint8_t>(5000, 0));
}

TEST_F(FileRangeTest, PeerThatHasGoneFailsWithoutSigpipe) {
  UniqueFd file = FileWith(Pattern(1 << 20));
  far_.Reset();
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  // With SIGPIPE's default action a raised one would end the test process.
  EXPECT_EQ(SendFileRange(near_.get(), file.get(), 0, 1 << 20, DeadlineAfter(10s)), FileSendResult::kFailed);
  sigset_t after, pending;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE)) << "the signal mask is restored";
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE left pending";
}

TEST_F(FileRangeTest, PeerThatTakesNothingEndsTheSendAtTheDeadline) {
  UniqueFd file = FileWith(Pattern(8 << 20));
  const auto start = Clock::now();
  errno = 0;
  EXPECT_EQ(SendFileRange(near_.get(), file.get(), 0, 8 << 20, DeadlineAfter(200ms)), FileSendResult::kFailed);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(Clock::now() - start, 190ms);
}

}  // namespace
}  // namespace tk::platform::detail
