// A board host process that dies: before, during and after requests. The
// client gets an error and never hangs or dies of SIGPIPE.
#include <gtest/gtest.h>

#include "platform/device_file.h"
#include "platform/device_registry.h"
#include "test_support.h"

namespace tk::platform::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPath = "\\\\.\\tk40912pci00";

class HostFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.ready()); }

  TempDir dir_;
  ChildHost host_{dir_.path()};
};

TEST_F(HostFailureTest, HostDyingInsideARequestFailsThatRequest) {
  DeviceFile file;
  ASSERT_EQ(file.Open(kPath, dir_.Directory()), kStatusSuccess);
  std::vector<std::uint8_t> word(4);
  ASSERT_EQ(file.ReadAt(0, word).status, kStatusSuccess);

  IoStatus result;
  Bounded("read from a dying host", [&] { result = file.ReadAt(kDiePosition, word); }, 10s);
  EXPECT_EQ(result.status, kStatusPipeBroken);
  EXPECT_EQ(result.Transferred(), 0u);
  EXPECT_EQ(host_.Wait(10s), 3);
  // The handle stays failed.
  EXPECT_EQ(file.ReadAt(0, word).status, kStatusPipeBroken);
}

TEST_F(HostFailureTest, HostDyingInsideALargeWriteFailsIt) {
  DeviceFile file;
  ASSERT_EQ(file.Open(kPath, dir_.Directory()), kStatusSuccess);
  std::vector<std::uint8_t> block(8 << 20, 0x5A);
  IoStatus result;
  Bounded("write to a dying host", [&] { result = file.WriteAt(kDiePosition, block); }, 10s);
  EXPECT_EQ(result.status, kStatusPipeBroken);
}

TEST_F(HostFailureTest, RequestsAfterTheHostIsGoneFailWithoutSignal) {
  DeviceFile file;
  ASSERT_EQ(file.Open(kPath, dir_.Directory()), kStatusSuccess);
  host_.Kill();
  ASSERT_NE(host_.Wait(10s), -1);
  std::vector<std::uint8_t> block(4 << 20, 1);
  // A large write runs into the closed socket (EPIPE, which must not raise
  // SIGPIPE), a read into end of stream, a control likewise.
  Bounded("requests to a dead host", [&] {
    EXPECT_EQ(file.WriteAt(0, block).status, kStatusPipeBroken);
    EXPECT_EQ(file.ReadAt(0, block).status, kStatusPipeBroken);
    EXPECT_EQ(file.Control(kEchoControl, {}, {}).status, kStatusPipeBroken);
    EXPECT_EQ(file.Close(), kStatusSuccess);  // the handle is released all the same
  }, 10s);
  EXPECT_FALSE(file.IsOpen());
  // Nobody listens on the socket file any more.
  EXPECT_EQ(file.Open(kPath, dir_.Directory()), kStatusObjectNameNotFound);
  std::vector<ClassGuid> guids;
  EXPECT_EQ(ClassGuidsFromName(dir_.Directory(), "Vectorium Accelerators", guids), kStatusObjectNameNotFound);
}

}  // namespace
}  // namespace tk::platform::test
