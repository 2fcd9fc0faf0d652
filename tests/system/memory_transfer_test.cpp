// Text dumps, binary sends and receives of the real tk40912run through the
// load library, the board host and the driver, read back and compared byte
// for byte; and the firmware version that the run prints after a reset.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board_host_process.h"

namespace tk::test {
namespace {

// Puts known words into board memory, lets the loader dump, send or receive them, and compares the
// resulting files with text or bytes worked out here. Write fills memory through the separate test
// client, so the dumps are checked against data the loader did not write itself. ExpectedDump
// rebuilds the dump format for any tested width, and one test spells the text out literally to
// check that model. The send cases start from filled memory and read it back through a second
// loader run.
const std::string kHeader = "================================= Shared memory =================================\n";

// Known words: every nibble value, both halves, sign bits.
const std::vector<uint32_t> kWords = {0x11223344, 0x89ABCDEF, 0x00000000, 0xFFFFFFFF, 0x01234567, 0xDEADBEEF,
                                      0x80000001, 0x7F7F7F7F, 0x0F0F0F0F, 0xF0F0F0F0, 0x55555555, 0xAAAAAAAA,
                                      0x00010002, 0x12345678, 0xCAFEBABE, 0x0000FFFF};

// Goes from the highest digit down, so leading zeros are kept and anything above `digits` is
// dropped: Hex(0x1C000, 8) gives "0001C000".
std::string Hex(uint64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = digits - 1; i >= 0; --i) text += kDigits[(value >> (4 * i)) & 0xF];
  return text;
}

// The dump file a width and an address step give for the words.
std::string ExpectedDump(const std::vector<uint32_t>& words, uint32_t address, uint32_t step, int width) {
  std::string text = kHeader;
  // The loop header does not advance i, because a 64-bit column uses up two words and the narrower
  // ones a single word. A new line starts every 8 words, where the address has grown by 8 * step:
  // 0x1C020 for step 4 and 0x1C008 for step 1.
  for (size_t i = 0; i < words.size();) {
    // Appended piece by piece: "literal" + std::string trips GCC 12's -Wrestrict at -O3.
    if (i % 8 == 0) text.append("\n").append(Hex(address + step * i, 8)).append(":");
    if (width == 64) {
      // The second word of a pair is the upper half: 0x11223344 and 0x89ABCDEF print as
      // 89ABCDEF11223344. The number of words must be even, since words[i + 1] is read.
      text.append("  ").append(Hex((uint64_t{words[i + 1]} << 32) | words[i], 16));
      i += 2;
      continue;
    }
    // Rounded up to whole digits: widths 1, 2 and 4 take one digit, 8 takes two, 16 four and 32
    // eight.
    const int digits = (width + 3) / 4;
    // The shift is done in 64 bits because shifting a 32-bit 1 by 32 is undefined; width 32 gives
    // the mask 0xFFFFFFFF.
    const uint64_t mask = (uint64_t{1} << width) - 1;
    // The lowest part comes first: 0x11223344 prints as " 44 33 22 11" at width 8 and as " 3344
    // 1122" at width 16.
    for (int shift = 0; shift < 32; shift += width) text.append(" ").append(Hex((words[i] >> shift) & mask, digits));
    ++i;
  }
  return text + "\n";
}

std::vector<std::string> WordArgs(int cluster, int core, uint32_t address, const std::vector<uint32_t>& words) {
  std::vector<std::string> args = {"write", std::to_string(cluster), std::to_string(core), "0x" + Hex(address, 8)};
  for (uint32_t word : words) args.push_back("0x" + Hex(word, 8));
  return args;
}

class MemoryTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // The last test expects these two values back, so they must change together.
    ASSERT_TRUE(host_.Start({"--firmware=7.3", "--serial=0xBEEF"}, error)) << error;
  }
  ChildResult Loader(const std::vector<std::string>& args) const {
    return host_.Run(kRun, args, std::chrono::seconds(30), work_.path());
  }
  // An ASSERT in a helper returns from the helper alone; the calling test is marked as failed but
  // goes on.
  void Write(int cluster, int core, uint32_t address, const std::vector<uint32_t>& words) const {
    const ChildResult written = host_.Run(kClient, WordArgs(cluster, core, address, words));
    ASSERT_EQ(written.exit_code, 0) << written.out << written.err;
  }

  BoardHostProcess host_;
  TempDir work_;
};

class DumpWidthTest : public MemoryTransferTest, public ::testing::WithParamInterface<int> {};

TEST_P(DumpWidthTest, TextDumpShowsTheBoardWordsByteForByte) {
  const int width = GetParam();
  Write(-1, -1, 0x1C000, kWords);
  // The length is hexadecimal: -l10 means 16 words, exactly the size of kWords.
  const ChildResult run = Loader({"prog.abs", "-r", "-i", "-s", "-d" + std::to_string(width), "-l10"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ReadFile(work_.File("prog.dms")), ExpectedDump(kWords, 0x1C000, 4, width));
}

INSTANTIATE_TEST_SUITE_P(Widths, DumpWidthTest, ::testing::Values(1, 2, 4, 8, 16, 32, 64),
                         [](const auto& info) { return "Bits" + std::to_string(info.param); });

TEST_F(MemoryTransferTest, ThirtyTwoBitDumpOfTheCentralCoreStepsByBytes) {
  Write(-1, -1, 0x1C000, kWords);
  // No -d here, so this also fixes 32 bits as the default width.
  const ChildResult run = Loader({"prog.abs", "-r", "-i", "-s", "-l10"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ReadFile(work_.File("prog.dms")),
            kHeader +
                "\n0001C000: 11223344 89ABCDEF 00000000 FFFFFFFF 01234567 DEADBEEF 80000001 7F7F7F7F"
                "\n0001C020: 0F0F0F0F F0F0F0F0 55555555 AAAAAAAA 00010002 12345678 CAFEBABE 0000FFFF\n");
}

TEST_F(MemoryTransferTest, DumpOfAVxCoreStepsByWords) {
  Write(0, 0, 0x1C000, kWords);
  const ChildResult run = Loader({"prog", "-r", "-i", "-e", "-c0", "-n0", "-m1C000", "-l10"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ReadFile(work_.File("prog.dme")), ExpectedDump(kWords, 0x1C000, 1, 32));
  // Eight words further on the address has grown by 8, not by 0x20 as on the central core.
  EXPECT_NE(ReadFile(work_.File("prog.dme")).find("\n0001C008:"), std::string::npos);
}

TEST_F(MemoryTransferTest, DumpOfNoWordsIsTheHeaderAndOneLineEnd) {
  const ChildResult run = Loader({"prog.abs", "-r", "-i", "-s", "-l0"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ReadFile(work_.File("prog.dms")), kHeader + "\n");
}

struct SendCase {
  const char* name;
  std::string file;
  std::vector<std::string> options;
  int exit_code;
  // When empty, the test requires instead that the run prints no "WARNING" at all.
  std::string message;             // a line the run prints
  std::vector<uint32_t> readBack;  // the two words at 0x1C000 afterwards
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const SendCase& c, std::ostream* out) { *out << c.name; }


class SendFileTest : public MemoryTransferTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendFileTest, CopiesTheFileAndReadsItBackInBinary) {
  const SendCase& c = GetParam();
  // The fill value marks what a send left alone: a word that still reads 0xCCCCCCCC afterwards was
  // not written.
  Write(-1, -1, 0x1C000, {0xCCCCCCCC, 0xCCCCCCCC});
  WriteFile(work_.File("in.bin"), c.file);
  std::vector<std::string> args = {"prog", "-r", "-i", "--send_file_name=in.bin"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const ChildResult sent = Loader(args);
  EXPECT_EQ(sent.exit_code, c.exit_code) << sent.out << sent.err;
  if (!c.message.empty()) {
    EXPECT_NE(sent.out.find(c.message), std::string::npos) << sent.out;
  } else {
    EXPECT_EQ(sent.out.find("WARNING"), std::string::npos) << sent.out;
  }

  const ChildResult received = Loader({"prog", "-r", "-i", "--recv_file_name=out.bin", "--recv_size=2"});
  ASSERT_EQ(received.exit_code, 0) << received.out << received.err;
  std::string expected(8, '\0');
  // Copies the words in the byte order of the machine running the test, so the expected file bytes
  // 01 02 03 04 for 0x04030201 assume a little-endian one. readBack must hold two words.
  std::memcpy(expected.data(), c.readBack.data(), 8);
  EXPECT_EQ(ReadFile(work_.File("out.bin")), expected);
}

// Send sizes count words. Five bytes are padded with three zeroes to two words, the second being
// 0x00000005; size 1 stops after four bytes and needs no padding, and size 3 is more than the two
// words there are and writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendFileTest,
    ::testing::Values(
        SendCase{"FiveBytesFillTwoWords", std::string("\x01\x02\x03\x04\x05", 5), {}, 0,
                 "WARNING: File size is not multiple of 4 bytes. Added by zeroes.\n", {0x04030201, 0x00000005}},
        SendCase{"SendSizeOneCopiesOneWord", std::string("\x01\x02\x03\x04\x05", 5), {"--send_size=1"}, 0, "",
                 {0x04030201, 0xCCCCCCCC}},
        SendCase{"SendSizeBeyondTheFileFails", std::string("\x01\x02\x03\x04\x05", 5), {"--send_size=3"}, 1,
                 "ERROR: Specified file size is greater than real file size!\n", {0xCCCCCCCC, 0xCCCCCCCC}},
        SendCase{"EmptyFileCopiesNothing", "", {}, 0, "", {0xCCCCCCCC, 0xCCCCCCCC}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryTransferTest, ReceiveOfNoWordsCreatesAnEmptyFile) {
  // Old contents make the test fail if the loader leaves an existing file as it is instead of
  // emptying it.
  WriteFile(work_.File("out.bin"), "old contents");
  const ChildResult run = Loader({"prog", "-r", "-i", "--recv_file_name=out.bin", "--recv_size=0"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ReadFile(work_.File("out.bin")), "");
}

TEST_F(MemoryTransferTest, RunWithResetPrintsTheFirmwareVersionOfTheBoard) {
  const ChildResult run = Loader({"prog", "-r"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Firmware v7.3\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;

  const ChildResult info = host_.Run(kClient, {"firmware"});
  EXPECT_EQ(info.exit_code, 0);
  // The serial number given as 0xBEEF comes back padded to eight digits.
  EXPECT_EQ(info.out, "7.3 0000BEEF\n");
}

}  // namespace
}  // namespace tk::test
