// The four I/O controls through the device: word accesses of the register
// region and the aperture, and the failures with their statuses.
#include "hw/board_registers.h"
#include "rig.h"

namespace tk::test {
namespace {

namespace hw = sim::hw;
using namespace tk40912pci;

// Sends word requests for the registers and the aperture through an open device file, then checks
// the status, the byte count and the board's own memory or access log. Start fills slot_ and file_
// for the tests that need a running board; the not-started test plugs its own and leaves slot_ at
// -1. Write and Read issue one request each and check the byte count themselves. The aperture is a
// 64 MiB window onto board memory, so reaching a chosen address takes a write of the base register
// first.
class DeviceControl : public DriverRig {
 protected:
  NTSTATUS Write(ULONG code, ULONG offset, ULONG value) {
    ULONG input[2] = {offset, value};
    // Starts at 1 so that a request which leaves the count untouched fails the check below.
    ULONG_PTR bytes = 1;
    NTSTATUS status = file_->DeviceControl(code, input, sizeof input, nullptr, 0, &bytes);
    EXPECT_EQ(bytes, 0u);
    return status;
  }
  NTSTATUS Read(ULONG code, ULONG offset, ULONG* value) {
    ULONG_PTR bytes = 0;
    NTSTATUS status = file_->DeviceControl(code, &offset, sizeof offset, value, sizeof *value, &bytes);
    EXPECT_EQ(bytes, NT_SUCCESS(status) ? 4u : 0u);
    return status;
  }
  void Start() {
    slot_ = PlugAndStart();
    file_ = Open(0);
  }
  int slot_ = -1;
  std::unique_ptr<DeviceFile> file_;
};

TEST_F(DeviceControl, AWordAccessPointsTheApertureAndReadsThroughIt) {
  Start();
  Board(slot_).Memory().Write32(0x60060048, 0x5EED5EED);
  Board(slot_).Log().Enable(true);
  // The address is split in two: 0x60060048 gives 0x60000000 for the base register and 0x00060048
  // as the offset within the window.
  ASSERT_EQ(Write(IOCTL_WRITE_REGISTER, kApertureBaseRegister, 0x60060048 & 0xFC000000), STATUS_SUCCESS);
  ULONG value = 0;
  ASSERT_EQ(Read(IOCTL_READ_APERTURE, 0x60060048 & 0x03FFFFFF, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x5EED5EEDu);
  EXPECT_EQ(Board(slot_).Log().Take(), (std::vector<hw::RegionAccess>{{true, 0, 0xDC848, 0x60000000},
                                                                       {false, 1, 0x00060048, 0x5EED5EED}}));

  // 0x3FFFFFC is the last word of the window; with the base still at 0x60000000 it lands at
  // 0x63FFFFFC.
  ASSERT_EQ(Write(IOCTL_WRITE_APERTURE, 0x3FFFFFC, 0xFACEFEED), STATUS_SUCCESS);
  EXPECT_EQ(Board(slot_).Memory().Read32(0x63FFFFFC), 0xFACEFEEDu);
  ASSERT_EQ(Read(IOCTL_READ_REGISTER, kApertureBaseRegister, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x60000000u);
}

TEST_F(DeviceControl, RefusedRequestsTouchNothing) {
  Start();
  Board(slot_).Log().Enable(true);
  ULONG value = 0;
  ULONG_PTR bytes = 1;
  ULONG offset = 0;
  EXPECT_EQ(file_->DeviceControl(0xD8D42010, &offset, 4, &value, 4, &bytes), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(file_->DeviceControl(IOCTL_READ_APERTURE, &offset, 4, &value, 2, &bytes), STATUS_INVALID_BUFFER_SIZE);
  // A write takes two words, offset and value, so four input bytes are too few.
  EXPECT_EQ(file_->DeviceControl(IOCTL_WRITE_REGISTER, &offset, 4, nullptr, 0, &bytes), STATUS_INVALID_BUFFER_SIZE);
  // 0x100000 is the first offset past the register region, 2 is not word aligned, and 0x4000000 is
  // the first offset past the aperture.
  EXPECT_EQ(Read(IOCTL_READ_REGISTER, 0x100000, &value), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Read(IOCTL_READ_REGISTER, 2, &value), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Write(IOCTL_WRITE_APERTURE, 0x4000000, 1), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(Board(slot_).Log().Take(), std::vector<hw::RegionAccess>{});
}

TEST_F(DeviceControl, ABoardNotStartedAnswersNotReady) {
  const int slot = Plug();
  ASSERT_EQ(machine_->AddBoard(slot), STATUS_SUCCESS);
  file_ = Open(0);
  ULONG value = 0;
  EXPECT_EQ(Read(IOCTL_READ_APERTURE, 0, &value), STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(Write(IOCTL_WRITE_REGISTER, kApertureBaseRegister, 0), STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(Read(IOCTL_READ_APERTURE, 2, &value), STATUS_INVALID_PARAMETER) << "checks come first";
}

TEST_F(DeviceControl, WordAccessesGoOnWhileATransferRuns) {
  Start();
  std::vector<std::uint8_t> block(8 << 20, 0x3C);
  // The block covers 0x00100000 to 0x008FFFFF, clear of the words written at 0x60000000, so
  // neither overwrites the other.
  auto transfer = file_->StartWrite(0x00100000, block.data(), static_cast<ULONG>(block.size()));
  for (ULONG i = 0; i < 64; ++i) {
    ASSERT_EQ(Write(IOCTL_WRITE_REGISTER, kApertureBaseRegister, 0x60000000), STATUS_SUCCESS);
    ASSERT_EQ(Write(IOCTL_WRITE_APERTURE, 4 * i, i), STATUS_SUCCESS);
  }
  ULONG_PTR bytes = 0;
  EXPECT_EQ(transfer->Wait(&bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, block.size());
  for (ULONG i = 0; i < 64; ++i) EXPECT_EQ(Board(slot_).Memory().Read32(0x60000000 + 4 * i), i);
}

}  // namespace
}  // namespace tk::test
