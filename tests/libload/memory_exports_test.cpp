// PL_ReadMemBlock, PL_WriteMemBlock, PL_ReadRegister and PL_WriteRegister:
// codes, units and the bus addresses that reach the channel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "tk40912load.h"

namespace tk::test {
namespace {

using Tx = MemoryChannel::Transaction;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One call and its expected outcome. Core -1 selects the ARM, whose addresses count bytes; cores
// from 0 up are VX cores, whose addresses count 32-bit words. Cluster -1 is the central part.
struct BlockCase {
  const char* what;
  int32_t cluster;
  int32_t core;
  bool write;
  uint32_t address;
  uint32_t count;
  int32_t code;
  uint32_t bus_address;  // the block transfer made, when the code is PL_OK and count > 0
};

// Lets GoogleTest show the case's text in its output instead of the raw bytes of the struct.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.what; }

class MemoryBlocks : public BoardFixture, public ::testing::WithParamInterface<BlockCase> {};

// The buffer is capped at 4096 words, and its size is computed in 64 bits so that count 0xFFFFFFFF
// plus 1 does not wrap to 0.
TEST_P(MemoryBlocks, CheckTranslateAndTransfer) {
  const BlockCase& c = GetParam();
  AccessDesc* access = Access(c.cluster, c.core);
  // Refused counts never reach the buffer, so it need not be as large.
  std::vector<uint32_t> buffer(std::min<uint64_t>(uint64_t{c.count} + 1, 4096), 0xA5A5A5A5);
  const int32_t code = c.write ? PL_WriteMemBlock(access, buffer.data(), c.address, c.count)
                               : PL_ReadMemBlock(access, buffer.data(), c.address, c.count);
  EXPECT_EQ(code, c.code);
  if (c.code == PL_OK && c.count > 0) {
    // Exactly one transfer, with its length in bytes: count 4 is logged as 16.
    EXPECT_THAT(channel_->log(), ElementsAre(Tx{c.write ? "wb" : "rb", c.bus_address, 4 * c.count}));
  } else {
    // This also covers count 0 at a valid address, which succeeds without reaching the channel.
    EXPECT_THAT(channel_->log(), IsEmpty()) << "no board traffic";
  }
}

// VX word 0x1FFFF is byte 0x7FFFC, which on cluster 0, core 0 gives 0x80100000 + 0x7FFFC =
// 0x8017FFFC, the last local word; a count of 2 there runs over the end. Word 0x40000000 times 4
// is 2^32, which would wrap to 0 in 32 bits. The write at 0x6005FFF8 covers 16 bytes and ends at
// 0x60060008, inside the exchange blocks, which may be read but not written. Count 0 still has its
// address checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryBlocks,
    ::testing::Values(
        BlockCase{"VX word 0 is its local byte 0", 2, 1, false, 0, 1, PL_OK, 0xC0180000},
        BlockCase{"VX last local word", 0, 0, false, 0x1FFFF, 1, PL_OK, 0x8017FFFC},
        BlockCase{"VX past local memory", 0, 0, false, 0x1FFFF, 2, PL_RANGE_ERROR, 0},
        BlockCase{"VX word 0x20000", 0, 0, false, 0x20000, 1, PL_RANGE_ERROR, 0},
        BlockCase{"VX cluster memory", 1, 2, true, 0xD0000, 4, PL_OK, 0xA0340000},
        BlockCase{"VX word address too large", 0, 0, false, 0x40000000, 1, PL_RANGE_ERROR, 0},
        BlockCase{"VX central space by absolute word address", -1, 0, false, 0x18000000, 2, PL_OK, 0x60000000},
        BlockCase{"cluster -1 VX local", -1, 0, false, 0x100, 1, PL_RANGE_ERROR, 0},
        BlockCase{"write to exchange blocks", -1, -1, true, 0x60060000, 1, PL_RANGE_ERROR, 0},
        BlockCase{"write ending past 0x60000", -1, -1, true, 0x6005FFF8, 4, PL_RANGE_ERROR, 0},
        BlockCase{"read exchange blocks", -1, -1, false, 0x60060000, 32, PL_OK, 0x60060000},
        BlockCase{"ARM misaligned", -1, -1, false, 2, 1, PL_RANGE_ERROR, 0},
        BlockCase{"ARM local byte address", 3, -1, true, 0x1000, 2, PL_OK, 0xE0001000},
        BlockCase{"ARM straddles 0x300000", 0, -1, false, 0x2FFFF0, 8, PL_RANGE_ERROR, 0},
        BlockCase{"count 0 at a valid address", -1, -1, false, 0x60000000, 0, PL_OK, 0},
        BlockCase{"count 0 at a refused address", -1, -1, true, 0x60060000, 0, PL_RANGE_ERROR, 0},
        BlockCase{"huge count", -1, -1, false, 0x60100000, 0xFFFFFFFF, PL_RANGE_ERROR, 0}));

TEST_F(BoardFixture, WrittenWordsReadBackInHostOrder) {
  AccessDesc* access = Access(0, -1);
  const uint32_t words[3] = {0x11223344, 0xCAFEBABE, 7};
  ASSERT_EQ(PL_WriteMemBlock(access, words, 0x2000, 3), PL_OK);
  // Cluster 0's local byte 0x2000 lies at bus address 0x80002000, so the second word is 4 bytes
  // on. Word puts it together low byte first.
  EXPECT_EQ(channel_->Word(0x80002004), 0xCAFEBABE);
  uint32_t back[3] = {};
  ASSERT_EQ(PL_ReadMemBlock(access, back, 0x2000, 3), PL_OK);
  EXPECT_EQ(std::vector<uint32_t>(back, back + 3), std::vector<uint32_t>(words, words + 3));
}

// The address is valid for reads and writes, so the null buffer, and later the failing channel, is
// the only reason for the error.
TEST_F(BoardFixture, NullBufferAndFailedTransfer) {
  AccessDesc* access = Access(-1, -1);
  EXPECT_EQ(PL_ReadMemBlock(access, nullptr, 0x60000000, 1), PL_ERROR);
  EXPECT_EQ(PL_WriteMemBlock(access, nullptr, 0x60000000, 1), PL_ERROR);
  channel_->set_fail(true);
  uint32_t word = 0;
  EXPECT_EQ(PL_ReadMemBlock(access, &word, 0x60000000, 1), PL_ERROR);
  EXPECT_EQ(PL_WriteMemBlock(access, &word, 0x60000000, 1), PL_ERROR);
}

// One register address tried for both a read and a write, which must return the same code.
// bus_address is 0 where the call is refused.
struct RegisterCase {
  const char* what;
  int32_t cluster;
  int32_t core;
  uint32_t address;
  int32_t code;
  uint32_t bus_address;
};

void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.what; }

class Registers : public BoardFixture, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(Registers, ReachTheRegisterWindow) {
  const RegisterCase& c = GetParam();
  AccessDesc* access = Access(c.cluster, c.core);
  // Set directly in memory, which leaves no log entry, so the log below holds only what the calls
  // under test sent.
  channel_->SetWord(c.bus_address, 0x12345678);
  uint32_t value = 0;
  EXPECT_EQ(PL_ReadRegister(access, &value, c.address), c.code);
  EXPECT_EQ(PL_WriteRegister(access, 0x9ABCDEF0, c.address), c.code);
  if (c.code == PL_OK) {
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(channel_->Word(c.bus_address), 0x9ABCDEF0u);
    EXPECT_THAT(channel_->log(), ElementsAre(Tx{"rw", c.bus_address, 4}, Tx{"ww", c.bus_address, 4}));
  } else {
    // A refused read leaves the caller's value as it was.
    EXPECT_EQ(value, 0u);
    EXPECT_THAT(channel_->log(), IsEmpty());
  }
}

// The window holds the words from 0x80000 to 0xFFFFC. Clusters add their own base: register
// 0xCA018 on cluster 1 is 0xA0000000 + 0xCA018 = 0xA00CA018. For a VX core the address is valid,
// but the descriptor is wrong, hence PL_ERROR and not PL_RANGE_ERROR.
INSTANTIATE_TEST_SUITE_P(
    Cases, Registers,
    ::testing::Values(RegisterCase{"central register", -1, -1, 0x80000, PL_OK, 0x80000},
                      RegisterCase{"reset register", -1, -1, 0xCA014, PL_OK, 0xCA014},
                      RegisterCase{"cluster 1 register", 1, -1, 0xCA018, PL_OK, 0xA00CA018},
                      RegisterCase{"last register", 3, -1, 0xFFFFC, PL_OK, 0xE00FFFFC},
                      RegisterCase{"below the window", -1, -1, 0x7FFFC, PL_RANGE_ERROR, 0},
                      RegisterCase{"above the window", -1, -1, 0x100000, PL_RANGE_ERROR, 0},
                      RegisterCase{"misaligned", -1, -1, 0x80002, PL_RANGE_ERROR, 0},
                      RegisterCase{"VX core descriptor", 0, 0, 0x80000, PL_ERROR, 0}));

TEST_F(BoardFixture, RegisterReadNeedsAValuePointer) {
  EXPECT_EQ(PL_ReadRegister(Access(-1, -1), nullptr, 0x80000), PL_ERROR);
}

// Major, minor and serial number are three consecutive words from 0x60060040 on, each given a
// different value so that a mix-up shows.
TEST_F(BoardFixture, FirmwareVersionAndSerialNumber) {
  channel_->SetWord(0x60060040, 3);
  channel_->SetWord(0x60060044, 14);
  channel_->SetWord(0x60060048, 0xBEEF);
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t serial = 0;
  EXPECT_EQ(PL_GetFirmwareVersion(board_, &major, nullptr), PL_ERROR);
  EXPECT_THAT(channel_->log(), IsEmpty()) << "a null pointer is refused before any traffic";
  ASSERT_EQ(PL_GetFirmwareVersion(board_, &major, &minor), PL_OK);
  EXPECT_EQ(major, 3u);
  EXPECT_EQ(minor, 14u);
  ASSERT_EQ(PL_GetSerialNumber(board_, &serial), PL_OK);
  EXPECT_EQ(serial, 0xBEEFu);
  EXPECT_EQ(PL_GetSerialNumber(board_, nullptr), PL_ERROR);
  channel_->set_fail(true);
  // 77 differs from both stored versions, so an output written in spite of the failure would be
  // noticed.
  major = minor = 77;
  EXPECT_EQ(PL_GetFirmwareVersion(board_, &major, &minor), PL_ERROR);
  EXPECT_EQ(major, 77u) << "outputs stay untouched on failure";
}

}  // namespace
}  // namespace tk::test
