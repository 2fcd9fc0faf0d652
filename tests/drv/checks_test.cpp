// The driver's checks of read/write positions and of I/O control requests, as
// tables of cases.
#include <gtest/gtest.h>

#include <cstring>

#include "driver.h"
#include "case_name.h"

namespace {

using namespace tk40912pci;

// One position and length to check, with the expected verdict. The position is a signed 64-bit
// value so that the table can hold both -4 and 0x100000000, which a 32-bit offset could not tell
// from positions near the ends of the address range.
struct TransferCase {
  const char* what;
  LONGLONG offset;
  ULONG length;
  bool accepted;
};

class TransferCheck : public ::testing::TestWithParam<TransferCase> {};

// Every refusal must give the same status, whether the cause is a gap, a crossed boundary, a bad
// length or a misaligned position, so a case's name is what tells the causes apart.
TEST_P(TransferCheck, AcceptsExactlyTheWindows) {
  const TransferCase& c = GetParam();
  EXPECT_EQ(CheckTransfer(c.offset, c.length), c.accepted ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER) << c.what;
}

// A transfer must lie within one row, even where two rows touch: 8 bytes at 0x802FFFF8 end exactly
// at 0x80300000 and pass, while 8 bytes at 0x802FFFFC reach into row 7 and fail. Cluster windows
// lie 0x20000000 apart from 0x80000000, so row 7 of cluster 2 starts at 0x80000000 + 2 *
// 0x20000000 + 0x300000 = 0xC0300000. In the last case a 32-bit sum of position and length would
// wrap to 0xFFFFFFF8 and seem to end inside cluster 3.
INSTANTIATE_TEST_SUITE_P(
    Windows, TransferCheck,
    ::testing::Values(
        TransferCase{"last word of row 1", 0x0007FFFC, 4, true},
        TransferCase{"crosses the end of row 1", 0x0007FFFC, 8, false},
        TransferCase{"gap after row 1", 0x00080000, 4, false},
        TransferCase{"end of the gap after row 1", 0x000FFFFC, 4, false},
        TransferCase{"start of row 2", 0x00100000, 4, true},
        TransferCase{"end of row 2", 0x1FFFFFFC, 4, true},
        TransferCase{"past row 2", 0x20000000, 4, false},
        TransferCase{"below the central alias", 0x5FFFFFFC, 4, false},
        TransferCase{"row 3", 0x60000000, 0x80000, true},
        TransferCase{"crosses the end of row 3", 0x6007FFFC, 8, false},
        TransferCase{"gap after row 3", 0x60080000, 4, false},
        TransferCase{"row 4 start", 0x60100000, 4, true},
        TransferCase{"last word of row 4", 0x7FFFFFFC, 4, true},
        TransferCase{"crosses from row 4 into cluster 0", 0x7FFFFFFC, 8, false},
        TransferCase{"row 5 of cluster 0", 0x80000000, 0x40000, true},
        TransferCase{"crosses the end of row 5", 0x8003FFFC, 8, false},
        TransferCase{"gap after row 5", 0x80040000, 4, false},
        TransferCase{"row 6 of cluster 1", 0xA0100000, 4, true},
        TransferCase{"crosses between rows 6 and 7", 0x802FFFFC, 8, false},
        TransferCase{"ends where row 6 ends", 0x802FFFF8, 8, true},
        TransferCase{"row 7 of cluster 2", 0xC0300000, 4, true},
        TransferCase{"cluster window 3", 0xE0000000, 4, true},
        TransferCase{"last word of cluster 3", 0xFFFFFFFC, 4, true},
        TransferCase{"crosses from cluster 0 into cluster 1", 0x9FFFFFFC, 8, false},
        TransferCase{"whole of row 2", 0x00100000, 0x1FF00000, true},
        TransferCase{"position of 4 GiB", 0x100000000LL, 4, false},
        TransferCase{"negative position", -4, 4, false},
        TransferCase{"length 0", 0x00100000, 0, false},
        TransferCase{"length 6", 0x00100000, 6, false},
        TransferCase{"position 2", 2, 4, false},
        TransferCase{"length beyond 4 GiB of end", 0xFFFFFFFC, 0xFFFFFFFC, false}),
    tk::test::ByWhat());

struct ControlCase {
  const char* what;
  ULONG code;
  // The lengths are what the request claims; the test's buffer is 16 bytes whatever they say.
  ULONG inputLength;
  ULONG outputLength;
  // Goes into the first four bytes of the request's buffer.
  ULONG offset;
  NTSTATUS status;
};

class ControlCheck : public ::testing::TestWithParam<ControlCase> {};

// The outputs are compared only for accepted requests; for refused ones the table fixes the status
// alone.
TEST_P(ControlCheck, ChecksInOrder) {
  const ControlCase& c = GetParam();
  UCHAR buffer[16] = {};
  std::memcpy(buffer, &c.offset, sizeof c.offset);
  bool write = false, aperture = false;
  ULONG offset = 0;
  EXPECT_EQ(CheckControl(c.code, c.inputLength, c.outputLength, buffer, &write, &aperture, &offset), c.status)
      << c.what;
  if (c.status == STATUS_SUCCESS) {
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(write, c.code == IOCTL_WRITE_REGISTER || c.code == IOCTL_WRITE_APERTURE);
    EXPECT_EQ(aperture, c.code == IOCTL_READ_APERTURE || c.code == IOCTL_WRITE_APERTURE);
  }
}

// Cases that break several rules at once pin the order: code first, then buffer sizes, then
// offset. Code 0x12345678 with empty buffers and offset 2 must report the code, and a register
// write with 4 input bytes and offset 2 must report the size. The limits come in pairs: 0xFFFFC is
// the last register offset and 0x100000 is refused; 0x3FFFFFC is the last aperture offset and
// 0x4000000 is refused.
INSTANTIATE_TEST_SUITE_P(
    Controls, ControlCheck,
    ::testing::Values(
        ControlCase{"codes are the four documented", IOCTL_READ_REGISTER, 4, 4, 0, STATUS_SUCCESS},
        ControlCase{"unknown code", 0xD8D42010, 8, 4, 0, STATUS_INVALID_DEVICE_REQUEST},
        ControlCase{"unknown code wins over short buffers", 0x12345678, 0, 0, 2, STATUS_INVALID_DEVICE_REQUEST},
        ControlCase{"read with short input", IOCTL_READ_REGISTER, 3, 4, 0, STATUS_INVALID_BUFFER_SIZE},
        ControlCase{"aperture read with 2-byte output", IOCTL_READ_APERTURE, 4, 2, 0, STATUS_INVALID_BUFFER_SIZE},
        ControlCase{"register write with 4-byte input", IOCTL_WRITE_REGISTER, 4, 0, 0, STATUS_INVALID_BUFFER_SIZE},
        ControlCase{"write needs no output", IOCTL_WRITE_APERTURE, 8, 0, 0, STATUS_SUCCESS},
        ControlCase{"size wins over a bad offset", IOCTL_WRITE_REGISTER, 4, 0, 2, STATUS_INVALID_BUFFER_SIZE},
        ControlCase{"offset 2", IOCTL_READ_REGISTER, 4, 4, 2, STATUS_INVALID_PARAMETER},
        ControlCase{"register offset 0x100000", IOCTL_READ_REGISTER, 4, 4, 0x100000, STATUS_INVALID_PARAMETER},
        ControlCase{"last register word", IOCTL_WRITE_REGISTER, 8, 0, 0xFFFFC, STATUS_SUCCESS},
        ControlCase{"aperture offset 0x3FFFFFC", IOCTL_READ_APERTURE, 4, 4, 0x3FFFFFC, STATUS_SUCCESS},
        ControlCase{"aperture offset 0x4000000", IOCTL_WRITE_APERTURE, 8, 0, 0x4000000, STATUS_INVALID_PARAMETER},
        ControlCase{"aperture base register", IOCTL_WRITE_REGISTER, 8, 0, 0xDC848, STATUS_SUCCESS}),
    tk::test::ByWhat());

// The cases above use the macros and would follow a changed definition, so the numbers callers
// pass are pinned here. In the Windows control code layout the function number starts at bit 2,
// hence the steps of 4.
TEST(ControlCodes, AreTheDocumentedValues) {
  EXPECT_EQ(IOCTL_READ_REGISTER, 0xD8D42000u);
  EXPECT_EQ(IOCTL_WRITE_REGISTER, 0xD8D42004u);
  EXPECT_EQ(IOCTL_READ_APERTURE, 0xD8D42008u);
  EXPECT_EQ(IOCTL_WRITE_APERTURE, 0xD8D4200Cu);
}

}  // namespace
