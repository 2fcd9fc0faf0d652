// DeviceFile against a DeviceServer: transfers, status and byte counts,
// device control, opening, closing and unpublishing.
#include "platform/device_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <numeric>
#include <string>

#include "platform/device_protocol.h"
#include "test_support.h"

namespace tk::platform::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPath = "\\\\.\\tk40912pci00";

// Starts a server in a directory of its own for each test. Members are destroyed in reverse order,
// so server_ stays last: it goes first, while the device it was given and the directory its
// sockets lie in still exist.
class DeviceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.Start(dir_.Directory()));
    ASSERT_FALSE(server_.PublishDevice("tk40912pci00", &device_));
  }

  // Passes the fixture's directory, so the tests do not depend on the environment of the process.
  NtStatus Open(DeviceFile& file, const char* path = kPath) { return file.Open(path, dir_.Directory()); }

  TempDir dir_;
  // Four MiB, which leaves room for the largest transfer of the size table, three MiB and 12 bytes
  // at position 12.
  MemoryDevice device_{4 << 20};
  DeviceServer server_{device_, device_};
};

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  // The i * 7 part repeats every 256 bytes; the i >> 8 part moves each block of 256 on by one, so
  // a block that lands in the wrong place shows. With seed 0x31 byte 0 is 0x31 and byte 256 is
  // 0x32. The whole pattern repeats after 65536 bytes.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

class TransferSizeTest : public DeviceFileTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(TransferSizeTest, WrittenBytesReadBackAtTheirPosition) {
  const std::size_t size = GetParam();
  DeviceFile file;
  ASSERT_EQ(Open(file), kStatusSuccess);
  const auto data = Pattern(size, 0x31);
  // Not zero, so a position that gets lost on the way shows up.
  const std::uint64_t position = 12;

  IoStatus written = file.WriteAt(position, data);
  EXPECT_EQ(written.status, kStatusSuccess);
  EXPECT_EQ(written.information, size);
  // Looks into the device's memory directly; a write and a read that are wrong in the same way
  // would otherwise cancel out.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), device_.memory().begin() + position));

  std::vector<std::uint8_t> back(size, 0);
  IoStatus read = file.ReadAt(position, back);
  EXPECT_EQ(read.status, kStatusSuccess);
  EXPECT_EQ(read.information, size);
  EXPECT_EQ(back, data);
}

// Size 0 is a valid transfer that succeeds with a count of 0. The others take in odd lengths and
// both sides of 4096, and the last two are larger than one MiB and three MiB.
INSTANTIATE_TEST_SUITE_P(Sizes, TransferSizeTest,
                         ::testing::Values(0, 1, 3, 4, 455, 456, 457, 4095, 4096, 4097, (1u << 20) + 4,
                                           (3u << 20) + 12));

TEST_F(DeviceFileTest, PositionAdvancesBySuccessfulTransfersOnly) {
  DeviceFile file;
  ASSERT_EQ(Open(file), kStatusSuccess);
  // Write and Read use the handle's own position, unlike WriteAt and ReadAt: 64 bytes from 100
  // leave it at 164, and it has to be set back before the same bytes can be read.
  ASSERT_TRUE(file.SetPosition(100));
  const auto data = Pattern(64, 1);
  EXPECT_EQ(file.Write(data).Transferred(), 64u);
  EXPECT_EQ(file.Position(), 164u);

  ASSERT_TRUE(file.SetPosition(100));
  std::vector<std::uint8_t> back(64);
  EXPECT_EQ(file.Read(back).Transferred(), 64u);
  EXPECT_EQ(back, data);
  EXPECT_EQ(file.Position(), 164u);

  // Beyond the device: refused, position unchanged.
  ASSERT_TRUE(file.SetPosition(device_.memory().size()));
  IoStatus refused = file.Read(back);
  EXPECT_EQ(refused.status, kStatusInvalidParameter);
  EXPECT_EQ(refused.Transferred(), 0u);
  EXPECT_EQ(file.Position(), device_.memory().size());

  // The first value that no longer fits a signed 64-bit offset.
  EXPECT_FALSE(file.SetPosition(std::uint64_t{1} << 63));
}

TEST_F(DeviceFileTest, FailedReadPassesStatusAndCountAndDeliversTheBytesMoved) {
  DeviceFile file;
  ASSERT_EQ(Open(file), kStatusSuccess);
  const auto data = Pattern(64, 9);
  std::copy(data.begin(), data.end(), device_.memory().begin());
  std::vector<std::uint8_t> back(64, 0);
  IoStatus result = file.ReadAt(kPartialErrorPosition, back);
  // Status and count travel separately: information says 32 bytes were moved although the read
  // failed, and Transferred() gives 0 for a failed transfer. Callers that need the partial count
  // have to use information.
  EXPECT_EQ(result.status, kStatusUnsuccessful);
  EXPECT_EQ(result.information, 32u);
  EXPECT_EQ(result.Transferred(), 0u);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 32, back.begin()));
  // The pattern's byte 32 is 9 + 224 = 233, so a zero here shows that nothing after the moved
  // bytes was copied into the caller's buffer.
  EXPECT_EQ(back[32], 0);
  // The handle stays usable.
  EXPECT_EQ(file.ReadAt(0, back).status, kStatusSuccess);
}

// A write from a file: the file's bytes land at the position; a file that
// falls short fails the write before anything is written; the handle stays
// usable either way.
struct FileWriteCase {
  const char* name;
  std::size_t file_size;
  std::uint64_t offset;
  std::uint32_t length;
  NtStatus status;
};

class WriteFromFileTest : public DeviceFileTest, public ::testing::WithParamInterface<FileWriteCase> {};

TEST_P(WriteFromFileTest, FileBytesLandAndShortFilesFail) {
  const FileWriteCase& c = GetParam();
  const auto contents = Pattern(c.file_size, 0x55);
  const int fd = test::UnlinkedFileWith(contents);
  ASSERT_GE(fd, 0);
  DeviceFile file;
  ASSERT_EQ(Open(file), kStatusSuccess);
  const std::uint64_t position = 100;
  // No target byte may still be 0xEE after a full write unless the file holds that value, and all
  // of them must be after a failed one.
  std::fill(device_.memory().begin(), device_.memory().end(), 0xEE);

  const IoStatus written = file.WriteAtFromFile(position, fd, c.offset, c.length);
  ::close(fd);
  EXPECT_EQ(written.status, c.status);
  EXPECT_EQ(written.Transferred(), c.status == kStatusSuccess ? c.length : 0u);
  for (std::uint32_t i = 0; i < c.length; ++i) {
    // The file's contents may be indexed only on success: in the case "FileEndsInside" offset plus
    // length is 9000, while the file has 5000 bytes.
    const std::uint8_t expected = c.status == kStatusSuccess ? contents[c.offset + i] : 0xEE;
    ASSERT_EQ(device_.memory()[position + i], expected) << "byte " << i;
  }
  EXPECT_EQ(device_.memory()[position + c.length], 0xEE) << "nothing past the length";
  const auto after = Pattern(16, 3);
  // A failed write must not leave the connection between two messages, or this next request would
  // be misread.
  EXPECT_EQ(file.WriteAt(0, after).status, kStatusSuccess) << "the handle stays usable";
}

// The second row starts at the odd offset 7 and runs to the file's last byte. In the third, 4000
// of the 8000 bytes exist and still none may reach the device.
INSTANTIATE_TEST_SUITE_P(
    Files, WriteFromFileTest,
    ::testing::Values(FileWriteCase{"Whole", 4096, 0, 4096, kStatusSuccess},
                      FileWriteCase{"UnalignedLarge", 3 << 20, 7, (3u << 20) - 7, kStatusSuccess},
                      FileWriteCase{"FileEndsInside", 5000, 1000, 8000, kStatusEndOfFile},
                      FileWriteCase{"StartsPastTheEnd", 5000, 9000, 64, kStatusEndOfFile}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceFileTest, WriteFromFileOfNoFileOrOverTheLimitIsRefusedBeforeSending) {
  DeviceFile file;
  ASSERT_EQ(Open(file), kStatusSuccess);
  std::fill(device_.memory().begin(), device_.memory().end(), 0xEE);
  // The length is judged before the descriptor is used, so the status is about the parameter and
  // not about the file.
  EXPECT_EQ(file.WriteAtFromFile(0, 0, 0, protocol::kMaxTransfer + 1).status, kStatusInvalidParameter);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::write(pipe_fds[1], "data", 4), 4);
  // The pipe holds the four bytes asked for, but it cannot be read at an offset, so it counts as a
  // file that falls short, just as descriptor -1 does.
  EXPECT_EQ(file.WriteAtFromFile(0, pipe_fds[0], 0, 4).status, kStatusEndOfFile);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_EQ(file.WriteAtFromFile(0, -1, 0, 4).status, kStatusEndOfFile);
  EXPECT_EQ(device_.memory()[0], 0xEE) << "nothing was written";
  DeviceFile closed;
  // A handle that was not opened has a status of its own, which the caller can tell from a fault
  // of the file.
  EXPECT_EQ(closed.WriteAtFromFile(0, 0, 0, 4).status, kStatusInvalidHandle);
}

TEST_F(DeviceFileTest, ControlUsesOneBufferForInputAndOutput) {
  DeviceFile file;
  ASSERT_EQ(Open(file), kStatusSuccess);
  const std::vector<std::uint8_t> input = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<std::uint8_t> output(4, 0);
  IoStatus result = file.Control(kEchoControl, input, output);
  EXPECT_EQ(result.status, kStatusSuccess);
  // The echo has eight bytes to give, but the count and the copy stop at the caller's four.
  EXPECT_EQ(result.information, 4u);
  EXPECT_EQ(output, (std::vector<std::uint8_t>{1, 2, 3, 4}));

  // Output larger than input: the rest of the system buffer is zero.
  std::vector<std::uint8_t> wide(12, 0xAA);
  result = file.Control(kEchoControl, std::span(input).first(4), wide);
  EXPECT_EQ(result.information, 12u);
  EXPECT_EQ(wide, (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(DeviceFileTest, ControlErrorCopiesNoOutputAndCountsAreClamped) {
  DeviceFile file;
  ASSERT_EQ(Open(file), kStatusSuccess);
  // The value 0x55 shows whether a failed control touched the output buffer.
  std::vector<std::uint8_t> output(4, 0x55);
  IoStatus result = file.Control(kFailControl, {}, output);
  EXPECT_EQ(result.status, kStatusInvalidParameter);
  EXPECT_EQ(output, (std::vector<std::uint8_t>(4, 0x55)));

  EXPECT_EQ(file.Control(0x9999, {}, output).status, kStatusInvalidDeviceRequest);

  result = file.Control(kOverflowControl, {}, output);
  EXPECT_EQ(result.status, kStatusSuccess);
  // The count is held to the size of the output buffer, so a caller may use it as a length without
  // checking it again.
  EXPECT_EQ(result.information, 4u);
}

// The limit holds for input and output separately, each one byte too long here. The small request
// at the end proves that the refused ones left nothing behind on the connection.
TEST_F(DeviceFileTest, ControlBuffersOverTheLimitAreRefusedBeforeSending) {
  DeviceFile file;
  ASSERT_EQ(Open(file), kStatusSuccess);
  std::vector<std::uint8_t> big(protocol::kMaxControlBuffer + 1);
  EXPECT_EQ(file.Control(kEchoControl, big, {}).status, kStatusInvalidParameter);
  EXPECT_EQ(file.Control(kEchoControl, {}, big).status, kStatusInvalidParameter);
  std::vector<std::uint8_t> word(4);
  EXPECT_EQ(file.Control(kEchoControl, word, word).status, kStatusSuccess);
}

struct OpenCase {
  const char* what;
  const char* path;
  NtStatus status;
  friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.what; }
};

class OpenPathTest : public DeviceFileTest, public ::testing::WithParamInterface<OpenCase> {};

// The status tells apart a name that is malformed or reserved from one that is well formed but has
// no device. The registry socket does exist in the directory, yet it is refused as a name. IsOpen
// has to agree with the status in each case.
TEST_P(OpenPathTest, OpenReportsWhyItFailed) {
  DeviceFile file;
  EXPECT_EQ(Open(file, GetParam().path), GetParam().status) << GetParam().what;
  EXPECT_EQ(file.IsOpen(), GetParam().status == kStatusSuccess);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OpenPathTest,
    ::testing::Values(OpenCase{"published device", "\\\\.\\tk40912pci00", kStatusSuccess},
                      OpenCase{"names ignore case", "\\\\.\\TK40912PCI00", kStatusSuccess},
                      OpenCase{"device that does not exist", "\\\\.\\tk40912pci01", kStatusObjectNameNotFound},
                      OpenCase{"no device prefix", "tk40912pci00", kStatusObjectNameInvalid},
                      OpenCase{"path escaping the directory", "\\\\.\\..\\x", kStatusObjectNameInvalid},
                      OpenCase{"the registry socket", "\\\\.\\registry", kStatusObjectNameInvalid}));

TEST_F(DeviceFileTest, RefusedCreateLeavesNothingOpen) {
  device_.create_status = kStatusAccessDenied;
  DeviceFile file;
  EXPECT_EQ(Open(file), kStatusAccessDenied);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Read(std::span<std::uint8_t>()).status, kStatusInvalidHandle);
  // The device refused the create, so it must not be sent a close for it; closes pair with creates
  // that succeeded.
  EXPECT_EQ(device_.closes(), 0);
}

TEST_F(DeviceFileTest, StaleSocketFileIsNoDevice) {
  // A socket file left behind by a board host that is gone.
  const std::string path = dir_.path() + "/tk40912pci05";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  // bind makes the socket file and closing the descriptor does not remove it, which leaves a name
  // that nobody listens on. A connection attempt to it is refused, and Open reports this as a
  // missing device.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  DeviceFile file;
  EXPECT_EQ(Open(file, "\\\\.\\tk40912pci05"), kStatusObjectNameNotFound);
  // And a board host may publish over it.
  EXPECT_FALSE(server_.PublishDevice("tk40912pci05", &device_));
  EXPECT_EQ(Open(file, "\\\\.\\tk40912pci05"), kStatusSuccess);
}

TEST_F(DeviceFileTest, EveryCreateIsClosedOnceByCloseOrByDisconnect) {
  {
    DeviceFile file;
    ASSERT_EQ(Open(file), kStatusSuccess);
    EXPECT_EQ(file.Close(), kStatusSuccess);
    EXPECT_FALSE(file.IsOpen());
    // The second Close finds no handle and must not reach the device again, or the count below
    // would be 2.
    EXPECT_EQ(file.Close(), kStatusInvalidHandle);
  }
  // Read without waiting, so Close may return only after the device has seen the close.
  EXPECT_EQ(device_.closes(), 1);
  // A client process that ends without closing.
  const std::string directory = dir_.path();
  // The child leaves through _exit, which runs no destructors. The DeviceFile therefore sends
  // nothing, and the server learns of the end from the broken connection alone.
  pid_t child = RunInChild([&] {
    DeviceFile file;
    if (file.Open(kPath, DeviceDirectory(directory, AccessScope{})) != kStatusSuccess) return 1;
    ::_exit(0);
  });
  EXPECT_EQ(WaitChild(child, 10s), 0);
  // The server notices a disconnect some time after the child is gone, so this count has to be
  // waited for.
  EXPECT_TRUE(device_.WaitForCloses(2, 10s));
  EXPECT_EQ(device_.creates(), 2);
}

TEST_F(DeviceFileTest, UnpublishClosesOpenHandlesAndRemovesTheDevice) {
  DeviceFile file;
  ASSERT_EQ(Open(file), kStatusSuccess);
  // The client still holds its handle and does nothing, so UnpublishDevice must end the connection
  // itself; the time limit turns a wait for the client into a failure.
  Bounded("unpublish", [&] { server_.UnpublishDevice("tk40912pci00"); }, 10s);
  EXPECT_EQ(device_.closes(), 1);
  std::vector<std::uint8_t> word(4);
  // The handle already open reports a broken connection, while a new Open below finds no device,
  // because the socket file is gone as well.
  EXPECT_EQ(file.ReadAt(0, word).status, kStatusPipeBroken);
  EXPECT_EQ(::access((dir_.path() + "/tk40912pci00").c_str(), F_OK), -1);
  DeviceFile again;
  EXPECT_EQ(Open(again), kStatusObjectNameNotFound);
}

TEST_F(DeviceFileTest, PublishingTwiceOrOverALiveHostFails) {
  EXPECT_EQ(server_.PublishDevice("tk40912pci00", &device_), std::errc::address_in_use);
  EXPECT_EQ(server_.PublishDevice("bad/name", &device_), std::errc::invalid_argument);
  MemoryDevice other;
  DeviceServer second(other, other);
  // A second server in the same directory must not take over sockets that are being served; only a
  // socket left without a listener may be replaced.
  EXPECT_EQ(second.Start(dir_.Directory()), std::errc::address_in_use);
}

TEST_F(DeviceFileTest, ReadsOfSeveralClientsAreServedAtOnce) {
  // Each read at the rendezvous position succeeds only while the other one
  // is inside the handler too.
  const std::string directory = dir_.path();
  // The exit codes tell where a client stopped: 1 for the open, 2 for the read. A server that
  // finished one client's request before taking the next could not satisfy either read.
  auto client = [&] {
    DeviceFile file;
    if (file.Open(kPath, DeviceDirectory(directory, AccessScope{})) != kStatusSuccess) return 1;
    std::vector<std::uint8_t> word(4);
    return file.ReadAt(kRendezvousPosition, word).status == kStatusSuccess ? 0 : 2;
  };
  pid_t first = RunInChild(client);
  pid_t second = RunInChild(client);
  EXPECT_EQ(WaitChild(first, 20s), 0);
  EXPECT_EQ(WaitChild(second, 20s), 0);
}

TEST_F(DeviceFileTest, TwoClientProcessesKeepTheirOwnData) {
  const std::string directory = dir_.path();
  auto client = [&](std::uint8_t seed, std::uint64_t base) {
    // Captured by copy, because seed and base are gone once the outer call returns and the inner
    // function runs later.
    return [=] {
      DeviceFile file;
      if (file.Open(kPath, DeviceDirectory(directory, AccessScope{})) != kStatusSuccess) return 1;
      for (int round = 0; round < 50; ++round) {
        // The seeds are 1 to 50 for one client and 101 to 150 for the other, so no round of one
        // writes the pattern of any round of the other. Data that crossed over is caught by the
        // comparison below, with exit code 3.
        auto data = Pattern(64 * 1024, static_cast<std::uint8_t>(seed + round));
        std::vector<std::uint8_t> back(data.size());
        if (file.WriteAt(base, data).Transferred() != data.size()) return 2;
        if (file.ReadAt(base, back).Transferred() != back.size() || back != data) return 3;
      }
      return file.Close() == kStatusSuccess ? 0 : 4;
    };
  };
  pid_t first = RunInChild(client(1, 0));
  // The second client works one MiB further on, far beyond the 64 KiB the first one uses, so a
  // mismatch cannot come from overlapping ranges.
  pid_t second = RunInChild(client(101, 1 << 20));
  EXPECT_EQ(WaitChild(first, 30s), 0);
  EXPECT_EQ(WaitChild(second, 30s), 0);
  EXPECT_TRUE(device_.WaitForCloses(2, 10s));
}

}  // namespace
}  // namespace tk::platform::test
