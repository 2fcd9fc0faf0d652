// The library's PCIe channel against an in-process board host: enumeration,
// opening, the aperture pairing of word accesses, block transfers and the
// device restart of a reset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "descriptors.h"
#include "fake_board_host.h"
#include "tk40912load.h"

namespace tk::test {
namespace {

using Request = FakeBoardHost::Request;
using ::testing::ElementsAre;

// Each test gets a fresh host with device 00 published. Tests that open into board_ and access_
// leave the closing to TearDown; those that use local descriptors close them themselves.
class PcieChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.Start());
    ASSERT_TRUE(host_.Publish("tk40912pci00"));
  }
  // The access goes first because it was obtained from the board. Both pointers stay null in tests
  // that open nothing here, which the checks allow for.
  void TearDown() override {
    if (access_) {
      EXPECT_EQ(PL_CloseAccess(access_), PL_OK);
    }
    if (board_) {
      EXPECT_EQ(PL_CloseBoardDesc(board_), PL_OK);
    }
  }
  void OpenCentralCore() {
    ASSERT_EQ(PL_GetBoardDesc(0, &board_), PL_OK);
    const CoreAddr central{-1, -1};
    ASSERT_EQ(PL_GetAccess(board_, &central, &access_), PL_OK);
  }

  FakeBoardHost host_;
  BoardDesc* board_ = nullptr;
  AccessDesc* access_ = nullptr;
};

// Changes to the host's default registry, which already holds one matching board, and the count
// expected from the result.
struct CountCase {
  std::string name;
  std::vector<std::string> extra_hardware_ids;  // more present devices of the class
  bool second_class = false;
  bool no_class = false;
  int32_t code;
  uint32_t count;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class BoardCount : public PcieChannelTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(BoardCount, CountsDevicesWithTheBoardsHardwareId) {
  const CountCase& c = GetParam();
  for (const auto& id : c.extra_hardware_ids) host_.AddDevice(id, 9);
  // Same name, different GUID: the class lookup then returns two entries, which the library must
  // treat as an error.
  if (c.second_class) host_.classes.push_back({"Vectorium Accelerators", {{9}}});
  if (c.no_class) host_.classes.front().first = "Other";
  uint32_t count = 12345;
  EXPECT_EQ(PL_GetBoardCount(&count), c.code);
  // On failure the caller's variable must still hold the 12345 it started with.
  EXPECT_EQ(count, c.code == PL_OK ? c.count : 12345u);
}

// The default device has a SUBSYS part after the device id and still counts, so the match is on a
// prefix, regardless of case. "PCI\VEN_5A3" is shorter than that prefix and must not match. The
// empty id adds a device without hardware ids, and that one device fails the whole count.
INSTANTIATE_TEST_SUITE_P(
    Devices, BoardCount,
    ::testing::Values(CountCase{"OneBoard", {}, false, false, PL_OK, 1},
                      CountCase{"LowerCasePrefixCounts", {"pci\\ven_5a3e&dev_0001"}, false, false, PL_OK, 2},
                      CountCase{"ForeignDeviceNotCounted", {"PCI\\VEN_5A3E&DEV_0002", "PCI\\VEN_5A3"}, false, false,
                                PL_OK, 1},
                      CountCase{"NoClassMeansNoBoards", {}, false, true, PL_OK, 0},
                      CountCase{"TwoClassesOfTheNameFail", {}, true, false, PL_ERROR, 0},
                      CountCase{"UnreadableHardwareIdFails", {""}, false, false, PL_ERROR, 0}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return info.param.name; });

TEST_F(PcieChannelTest, CountWithNullPointerSucceeds) { EXPECT_EQ(PL_GetBoardCount(nullptr), PL_OK); }

// Number 7 becomes the two-digit suffix 07. Nothing is published for 8, so that opening has to
// fail.
TEST_F(PcieChannelTest, OpeningNamesTheNumberedDevice) {
  ASSERT_TRUE(host_.Publish("tk40912pci07"));
  BoardDesc* board = nullptr;
  ASSERT_EQ(PL_GetBoardDesc(7, &board), PL_OK);
  EXPECT_STREQ(board->device_path, "\\\\.\\tk40912pci07");
  EXPECT_EQ(PL_CloseBoardDesc(board), PL_OK);
  EXPECT_EQ(PL_GetBoardDesc(8, &board), PL_ERROR) << "no such device";
}

// One create and one close on the host show that the device was really opened and that no handle
// was left behind.
TEST_F(PcieChannelTest, NullOutPointerOpensAndClosesAgain) {
  EXPECT_EQ(PL_GetBoardDesc(0, nullptr), PL_OK);
  EXPECT_EQ(host_.creates(), 1);
  EXPECT_EQ(host_.closes(), 1);
}

TEST_F(PcieChannelTest, WordAccessPointsTheApertureFirst) {
  ASSERT_EQ(PL_GetBoardDesc(0, &board_), PL_OK);
  host_.SetWord(0x60060048, 0x5E41A1);
  uint32_t serial = 0;
  ASSERT_EQ(PL_GetSerialNumber(board_, &serial), PL_OK);
  EXPECT_EQ(serial, 0x5E41A1u);
  // Bus address 0x60060048 is split into base 0x60000000, written first, and offset 0x60048, which
  // the read then adds to it.
  EXPECT_THAT(host_.log(), ElementsAre(Request{"ioctl", IOCTL_WRITE_REGISTER, {0xDC848, 0x60000000}},
                                       Request{"ioctl", IOCTL_READ_APERTURE, {0x00060048}}));
}

// CoreAddr lists the core before the cluster, so {-1, 2} is the ARM of cluster 2. Its registers
// start from 0xC0000000, which becomes the aperture base, with 0xCA018 as the offset.
TEST_F(PcieChannelTest, RegisterWriteGoesThroughTheAperture) {
  OpenCentralCore();
  CoreAddr cluster_arm{-1, 2};
  AccessDesc* arm = nullptr;
  ASSERT_EQ(PL_GetAccess(board_, &cluster_arm, &arm), PL_OK);
  ASSERT_EQ(PL_WriteRegister(arm, 0xABCD, 0xCA018), PL_OK);
  EXPECT_EQ(PL_CloseAccess(arm), PL_OK);
  EXPECT_EQ(host_.Word(0xC00CA018), 0xABCDu);
  EXPECT_THAT(host_.log(), ElementsAre(Request{"ioctl", IOCTL_WRITE_REGISTER, {0xDC848, 0xC0000000}},
                                       Request{"ioctl", IOCTL_WRITE_APERTURE, {0x000CA018, 0xABCD}}));
}

// 1000 words travel as one request of 4000 bytes, with no aperture control before it. The read
// uses local address 0x100000, which for the central core means bus address 0x60100000.
TEST_F(PcieChannelTest, BlocksAreOneRequestAtTheBusAddress) {
  OpenCentralCore();
  std::vector<uint32_t> words(1000);
  for (uint32_t i = 0; i < words.size(); ++i) words[i] = i * 0x01010101u;
  ASSERT_EQ(PL_WriteMemBlock(access_, words.data(), 0x60100000, 1000), PL_OK);
  std::vector<uint32_t> back(1000);
  ASSERT_EQ(PL_ReadMemBlock(access_, back.data(), 0x100000, 1000), PL_OK);  // the same bytes, by local address
  EXPECT_EQ(back, words);
  EXPECT_THAT(host_.log(), ElementsAre(Request{"write", 0x60100000, {4000}}, Request{"read", 0x60100000, {4000}}));
}

TEST_F(PcieChannelTest, FailedOrShortTransfersFail) {
  OpenCentralCore();
  uint32_t words[4] = {};
  // The host now reports 12 of the 16 bytes with a success status, so the library has to compare
  // the count as well.
  host_.short_by = 4;
  EXPECT_EQ(PL_ReadMemBlock(access_, words, 0x60000000, 4), PL_ERROR);
  host_.short_by = 0;
  host_.fail_transfers = true;
  EXPECT_EQ(PL_WriteMemBlock(access_, words, 0x60000000, 4), PL_ERROR);
  host_.fail_controls = true;
  uint32_t status = 0;
  EXPECT_EQ(PL_GetStatus(access_, &status), PL_ERROR);
  // The last entry is the write of the aperture base; the aperture read that would follow it must
  // not be sent.
  EXPECT_THAT(host_.log().back(), (Request{"ioctl", IOCTL_WRITE_REGISTER, {0xDC848, 0x60000000}}))
      << "the access stops at the first failed step";
}

// The second board has number 3 and instance id 1, so restarting instance 0 shows that the device
// is chosen by its Board_number. With ready_at_read 3 the ready word reads 0 twice, and the reset
// has to keep polling until the third read.
TEST_F(PcieChannelTest, ResetRestartsTheBoardsDeviceAndReopensIt) {
  host_.AddDevice("PCI\\VEN_5A3E&DEV_0001", 3);  // another board, listed after board 0
  host_.ready_at_read = 3;
  host_.SetWord(0x110, 0xA5A5A5A5);
  ASSERT_EQ(PL_GetBoardDesc(0, &board_), PL_OK);
  ASSERT_EQ(PL_ResetBoard(board_), PL_OK);
  EXPECT_EQ(host_.Word(0xCA014), 2u);
  EXPECT_THAT(host_.restarts(), ElementsAre("PCI\\INSTANCE\\0"));
  // One create from PL_GetBoardDesc and one from the reset.
  EXPECT_EQ(host_.creates(), 2) << "the device was opened again";
  uint32_t serial = 0;
  EXPECT_EQ(PL_GetSerialNumber(board_, &serial), PL_OK) << "the reopened device works";
}

TEST_F(PcieChannelTest, ResetFailsWhenNoDeviceCarriesTheNumber) {
  // The only device now carries number 5. Opening board 0 still works, since that goes by the
  // published device name, but the reset finds no device to restart.
  host_.values["PCI\\INSTANCE\\0"].data = {5, 0, 0, 0};
  host_.SetWord(0x110, 0xA5A5A5A5);
  ASSERT_EQ(PL_GetBoardDesc(0, &board_), PL_OK);
  EXPECT_EQ(PL_ResetBoard(board_), PL_ERROR);
  EXPECT_TRUE(host_.restarts().empty());
}

}  // namespace
}  // namespace tk::test
