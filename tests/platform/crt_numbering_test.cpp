// The Windows run-time numbering on this host: open flags, error numbers and
// mode bits both ways, and text mode over real files and pipes.
#include "platform/crt_numbering.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tk::platform::crt {
namespace {

// Each row runs in both directions, so the table can hold just those flag sets that come back
// unchanged. For example 0x2 | 0x100 | 0x200 becomes O_RDWR | O_CREAT | O_TRUNC and has to return
// as the same three bits, which rules out any extra bit in the result.
TEST(CrtNumbering, OpenFlagsMapBothWays) {
  struct Case {
    uint32_t crt;
    int host;
  };
  const Case cases[] = {
      {0x0, O_RDONLY},
      {0x1, O_WRONLY},
      {0x2, O_RDWR},
      {0x1 | 0x8, O_WRONLY | O_APPEND},
      {0x2 | 0x100 | 0x200, O_RDWR | O_CREAT | O_TRUNC},
      {0x1 | 0x100 | 0x400, O_WRONLY | O_CREAT | O_EXCL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostOpenFlags(c.crt), c.host) << std::hex << c.crt;
    EXPECT_EQ(CrtOpenFlags(c.host), c.crt) << std::hex << c.crt;
    // Text and binary have no host bit.
    EXPECT_EQ(HostOpenFlags(c.crt | kOpenText), c.host);
    EXPECT_EQ(HostOpenFlags(c.crt | kOpenBinary), c.host);
  }
}

TEST(CrtNumbering, ErrorNumbersAreTheRunTimesBothWays) {
  struct Case {
    int host;
    int32_t crt;
  };
  // Passing numbers through would go wrong from EDEADLK on: on Linux 36 is ENAMETOOLONG, while the
  // run time uses 36 for EDEADLK and 38 for ENAMETOOLONG.
  const Case cases[] = {{0, 0},          {EPERM, 1},      {ENOENT, 2},      {EBADF, 9},     {EACCES, 13},
                        {EEXIST, 17},    {EINVAL, 22},    {EMFILE, 24},     {ENOSPC, 28},   {ERANGE, 34},
                        {EDEADLK, 36},   {ENAMETOOLONG, 38}, {ENOSYS, 40},  {ENOTEMPTY, 41}, {EILSEQ, 42},
                        {ELOOP, 114},    {EOVERFLOW, 132}, {ETIMEDOUT, 138}, {ETXTBSY, 139}};
  for (const Case& c : cases) {
    EXPECT_EQ(CrtErrno(c.host), c.crt) << c.host;
    EXPECT_EQ(HostErrno(c.crt), c.host) << c.crt;
  }
  EXPECT_EQ(CrtErrno(ENOTBLK), kEINVAL);  // no run-time name
  // On Linux 15 is ENOTBLK, so handing an unknown number through unchanged would show up here as
  // something other than EINVAL.
  EXPECT_EQ(HostErrno(15), EINVAL);
}

TEST(CrtNumbering, ModeBitsCarryTheTypeAndTheOwnersBitsForEveryone) {
  struct Case {
    mode_t host;
    uint32_t crt;
  };
  // The owner's bits are repeated for group and others, and the host's own bits for those two are
  // dropped: 0644 has owner read and write, 0x180, which gives 0x180 | 0x30 | 0x6, as 0666 would.
  const Case cases[] = {{S_IFREG | 0644, 0x8000 | 0x100 | 0x80 | 0x20 | 0x10 | 0x4 | 0x2},
                        {S_IFREG | 0400, 0x8000 | 0x100 | 0x20 | 0x4},
                        {S_IFDIR | 0755, 0x4000 | 0x1C0 | 0x38 | 0x7},
                        {S_IFCHR | 0600, 0x2000 | 0x180 | 0x30 | 0x6},
                        {S_IFIFO | 0600, 0x1000 | 0x180 | 0x30 | 0x6}};
  for (const Case& c : cases) {
    EXPECT_EQ(CrtMode(c.host), c.crt) << std::oct << c.host;
    // The way back keeps the type and the owner's bits alone, so 0644 returns as 0600 and the
    // copies made for group and others do not widen the host mode.
    EXPECT_EQ(HostMode(c.crt), (c.host & S_IFMT) | (c.host & 0700)) << std::hex << c.crt;
  }
}

class TextMode : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp replaces the X's in place, so this has to be a writable array, and path_ can be
    // taken from it only after the call.
    char pattern[] = "/tmp/tk-crt-XXXXXX";
    fd_ = ::mkstemp(pattern);
    ASSERT_GE(fd_, 0);
    path_ = pattern;
  }
  void TearDown() override {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  std::string Contents() {
    std::string bytes(4096, '\0');
    // pread leaves the descriptor's offset where the code under test put it and reads from the
    // start of the file.
    const ssize_t n = ::pread(fd_, bytes.data(), bytes.size(), 0);
    bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return bytes;
  }
  int fd_ = -1;
  std::string path_;
};

TEST_F(TextMode, WritesEveryLfAsCrLfAndCountsTheCallersBytes) {
  const std::string text = "one\ntwo\r\n\n";
  EXPECT_EQ(WriteText(fd_, reinterpret_cast<const uint8_t*>(text.data()), text.size()),
            static_cast<ssize_t>(text.size()));
  // The ten bytes given become thirteen, one CR more for each of the three LFs. The CR already
  // before the second LF gets no special treatment, hence "\r\r\n"; the return value still counts
  // ten.
  EXPECT_EQ(Contents(), "one\r\ntwo\r\r\n\r\n");
}

TEST_F(TextMode, ReadsCrLfAsLfAlsoWhenTheCrEndsARead) {
  const std::string bytes = "ab\r\ncd\re\r";
  ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // The write left the offset at the end of the file, where ReadText would find nothing.
  ASSERT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
  uint8_t out[16];
  int lookahead = -1;
  // "ab\r" ends in CR: the LF after it makes it one LF.
  ASSERT_EQ(ReadText(fd_, out, 3, lookahead), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "ab\n");
  // "cd\r" ends in CR followed by 'e': the CR stays and 'e' is read next.
  ASSERT_EQ(ReadText(fd_, out, 3, lookahead), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "cd\r");
  // On a file the byte read to look past the CR can be given back by seeking, so nothing is held
  // in lookahead.
  EXPECT_EQ(lookahead, -1);
  ASSERT_EQ(ReadText(fd_, out, 16, lookahead), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "e\r");
  EXPECT_EQ(ReadText(fd_, out, 16, lookahead), 0);
}

TEST(TextModePipe, KeepsTheByteAfterACrWhenItCannotSeekBack) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string bytes = "x\ry";
  ASSERT_EQ(::write(pipe_fds[1], bytes.data(), bytes.size()), 3);
  ::close(pipe_fds[1]);
  uint8_t out[4];
  int lookahead = -1;
  ASSERT_EQ(ReadText(pipe_fds[0], out, 2, lookahead), 2);
  EXPECT_EQ(lookahead, 'y');
  // The held 'y' is delivered first. With the write end closed, the pipe then reports its end, so
  // a call with room for four returns one byte.
  ASSERT_EQ(ReadText(pipe_fds[0], out, 4, lookahead), 1);
  EXPECT_EQ(out[0], 'y');
  ::close(pipe_fds[0]);
}

}  // namespace
}  // namespace tk::platform::crt
