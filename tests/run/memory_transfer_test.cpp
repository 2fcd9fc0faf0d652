// Text dumps, binary receive and binary send of tk40912run, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "loader_fixture.h"

namespace tk::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// The tests run the loader as a child process whose board memory is a file, then compare the files
// it leaves, its printed text and its library calls with exact expectations. RunWithMemory()
// supplies the memory contents and the options shared by most cases; tests that need the full
// console text or a scripted library failure call RunLoader() directly. Tables of cases drive the
// dump formats, dump names and sends. Relative file names resolve in the test's temporary
// directory, so inputs are placed there before the run and outputs are read from there after it.
const std::string kHeader =
    "================================= Shared memory =================================\n";

// Copies the words in the host's byte order; on a little-endian host 0x04030201 becomes the bytes
// 01 02 03 04. The empty case is skipped because memcpy must not be given the null pointer an
// empty vector may return.
std::string Words(const std::vector<uint32_t>& words) {
  std::string bytes(words.size() * 4, '\0');
  if (!words.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

class MemoryTransfer : public LoaderTest {
 protected:
  // Runs without loading a program; the board's memory reads as `memory`.
  LoaderRun RunWithMemory(std::vector<std::string> args, const std::vector<uint32_t>& memory,
                          const std::string& script = "") {
    WriteFile(dir_.File("memory.bin"), Words(memory));
    // These go ahead of the test's own arguments. With -q the banner and progress lines are
    // absent, so tests using this helper expect only warnings and errors.
    args.insert(args.begin(), {"-r", "-i", "-q"});
    // The first file is what the board reads as; the second collects the bytes the loader writes
    // to it.
    return RunLoader(args, script,
                     {{"TK_FAKE_PL_MEMORY", dir_.File("memory.bin")}, {"TK_FAKE_PL_WRITTEN", dir_.File("written")}});
  }
};

struct DumpCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<uint32_t> memory;
  std::string body;  // the dump file after its header
};

// Lets GoogleTest show a failing case by its name instead of dumping the bytes of the struct.
void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class TextDumpFormat : public MemoryTransfer, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(TextDumpFormat, WritesTheListing) {
  std::vector<std::string> args = GetParam().args;
  // The program name decides the dump's name, so prog.abs with -s gives the prog.dms read below.
  args.insert(args.begin(), {"prog.abs", "-s"});
  LoaderRun run = RunWithMemory(args, GetParam().memory);
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(ReadFile(dir_.File("prog.dms")), kHeader + GetParam().body);
}

std::string Repeat(const std::string& item, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += item;
  return text;
}

// Lengths are hexadecimal counts of 32-bit words: -l10 is 16 words, -lA is ten. A line covers
// eight words in the 32- and 64-bit layouts. The next line's address grows by 0x20 at 0x60000000,
// where addresses count bytes, but by 8 at 0x1C000, where they count words. Items narrower than a
// word are listed from the low end: 0xE4 is 11 10 01 00 in binary, so two-bit items read 0 1 2 3,
// then twelve zeros fill the word's sixteen items. A 64-bit item takes its low half from the first
// word.
INSTANTIATE_TEST_SUITE_P(
    Widths, TextDumpFormat,
    ::testing::Values(
        DumpCase{"NoWords", {"-l0"}, {}, "\n"},
        DumpCase{"Bits32ArmAddresses",
                 {"-m60000000", "-l10"},  // 0x10 words
                 {1, 2, 3, 4, 5, 6, 7, 8, 0xDEADBEEF, 0x11223344, 0, 0, 0, 0, 0, 0},
                 "\n60000000: 00000001 00000002 00000003 00000004 00000005 00000006 00000007 00000008"
                 "\n60000020: DEADBEEF 11223344 00000000 00000000 00000000 00000000 00000000 00000000\n"},
        DumpCase{"Bits32VxAddresses",
                 {"-n0", "-m1C000", "-l9"},
                 {0, 0, 0, 0, 0, 0, 0, 0, 0xA},
                 "\n0001C000: 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
                 "\n0001C008: 0000000A\n"},
        DumpCase{"Bits64HighHalfFirst",
                 {"-d64", "-l8"},
                 {0x11111111, 0x22222222, 3, 4, 5, 6, 0x89ABCDEF, 0x01234567},
                 "\n0001C000:  2222222211111111  0000000400000003  0000000600000005  0123456789ABCDEF\n"},
        DumpCase{"Bits64SecondLineAfterEightWords",
                 {"-d64", "-lA", "-n1"},
                 {0, 0, 0, 0, 0, 0, 0, 0, 1, 2},
                 "\n0001C000:  0000000000000000  0000000000000000  0000000000000000  0000000000000000"
                 "\n0001C008:  0000000200000001\n"},
        DumpCase{"Bits16LowPartFirst", {"-d16", "-l2"}, {0x11223344, 0xFFFF0001}, "\n0001C000: 3344 1122 0001 FFFF\n"},
        DumpCase{"Bits8LowPartFirst", {"-d8", "-l1"}, {0x11223344}, "\n0001C000: 44 33 22 11\n"},
        DumpCase{"Bits4", {"-d4", "-l1"}, {0x89ABCDEF}, "\n0001C000: F E D C B A 9 8\n"},
        DumpCase{"Bits2", {"-d2", "-l1"}, {0xE4}, "\n0001C000: 0 1 2 3" + Repeat(" 0", 12) + "\n"},
        DumpCase{"Bits1LowBitFirst", {"-d1", "-l1"}, {0x8000000D}, "\n0001C000: 1 0 1 1" + Repeat(" 0", 27) + " 1\n"}),
    [](const ::testing::TestParamInfo<DumpCase>& info) { return info.param.name; });

struct DumpNameCase {
  std::string program;
  std::string dump_file;
};

void PrintTo(const DumpNameCase& c, std::ostream* os) { *os << c.program; }

class DumpFileName : public MemoryTransfer, public ::testing::WithParamInterface<DumpNameCase> {};

// The cut is made in the whole path, not just the file name: dir.x/prog loses everything from the
// dot in its directory and gives dir.dms. A name without a dot is kept whole. Asking for -s and -e
// together must give two files with the same text.
TEST_P(DumpFileName, CutsAtTheLastDot) {
  std::filesystem::create_directories(dir_.File("dir.x"));
  LoaderRun run = RunWithMemory({GetParam().program, "-s", "-e", "-l1"}, {7});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  const std::string dump = kHeader + "\n0001C000: 00000007\n";
  EXPECT_EQ(ReadFile(dir_.File(GetParam().dump_file + ".dms")), dump);
  EXPECT_EQ(ReadFile(dir_.File(GetParam().dump_file + ".dme")), dump);
}

INSTANTIATE_TEST_SUITE_P(Names, DumpFileName,
                         ::testing::Values(DumpNameCase{"prog.abs", "prog"}, DumpNameCase{"prog", "prog"},
                                           DumpNameCase{"a.b.abs", "a.b"}, DumpNameCase{"dir.x/prog", "dir"}));

TEST_F(MemoryTransfer, DumpProgressAndFailuresAreReportedAndTheRunGoesOn) {
  // The script lets the first read succeed and makes the second return 1, so one dump passes and
  // the other fails. That is why two start lines are followed by a single pair of errors.
  LoaderRun run = RunLoader({"prog", "-r", "-i", "-s", "-e", "-l4"}, "PL_ReadMemBlock=0|1");
  EXPECT_EQ(run.out, kBanner +
                         "Firmware v1.0\n"
                         "Start dump of memory...\n"
                         "Start dump of memory...\n"
                         "ERROR: Failed read specified memory range!\n"
                         "ERROR: Failed create dump of memory!\n");
  EXPECT_EQ(run.exit_code, 0);
}

// The directory "missing" is never created, so opening the output fails. A failed dump still
// leaves the exit code at 0, unlike a failed send.
TEST_F(MemoryTransfer, DumpFileThatCannotBeOpened) {
  LoaderRun run = RunWithMemory({"missing/prog", "-s", "-l1"}, {1});
  EXPECT_EQ(run.out, "ERROR: Failed open 'missing/prog.dms' for output!\nERROR: Failed create dump of memory!\n");
  EXPECT_EQ(run.exit_code, 0);
}

// The size counts words, so 3 gives twelve bytes, and the library is asked for 3 as well. The
// address is read as hexadecimal without a 0x prefix.
TEST_F(MemoryTransfer, ReceiveWritesTheWordsInAddressOrder) {
  LoaderRun run = RunWithMemory({"prog", "--recv_file_name=out.bin", "--recv_addr=60000100", "--recv_size=3"},
                                {0x04030201, 0x08070605, 0xDDCCBBAA});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(ReadFile(dir_.File("out.bin")), std::string("\x01\x02\x03\x04\x05\x06\x07\x08\xAA\xBB\xCC\xDD", 12));
  EXPECT_THAT(run.calls, Contains("PL_ReadMemBlock(access1,0x60000100,3)"));
}

TEST_F(MemoryTransfer, ReceiveOfNoWordsCreatesAnEmptyFile) {
  // Old contents are put there first, to show that a receive of no words still empties an existing
  // file.
  WriteFile(dir_.File("out.bin"), "old contents");
  LoaderRun run = RunWithMemory({"prog", "--recv_file_name=out.bin", "--recv_size=0"}, {});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(std::filesystem::exists(dir_.File("out.bin")));
  EXPECT_EQ(ReadFile(dir_.File("out.bin")), "");
}

// Covers a failing library read and an output file that cannot be opened. Both print a specific
// error and then the general one, and both leave the exit code at 0. The first run is not quiet,
// so its banner and progress lines are expected too.
TEST_F(MemoryTransfer, ReceiveFailures) {
  LoaderRun read_fails = RunLoader({"prog", "-r", "-i", "--recv_file_name=out.bin"}, "PL_ReadMemBlock=1");
  EXPECT_EQ(read_fails.out, kBanner +
                                "Firmware v1.0\nStart binary dump of memory...\n"
                                "ERROR: Failed read specified range of memory!\n"
                                "ERROR: Failed create binary dump of memory!\n");
  EXPECT_EQ(read_fails.exit_code, 0);

  LoaderRun open_fails = RunWithMemory({"prog", "--recv_file_name=no/such/dir"}, {});
  EXPECT_EQ(open_fails.out,
            "ERROR: Failed open 'no/such/dir' for writing!\nERROR: Failed create binary dump of memory!\n");
  EXPECT_EQ(open_fails.exit_code, 0);
}

struct SendCase {
  std::string name;
  std::string file;
  std::vector<std::string> args;
  std::string out;      // quiet run: only warnings and errors
  int exit_code;
  std::string written;  // the bytes that reached the board
  std::string call;     // the write call, empty when none
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class BinarySend : public MemoryTransfer, public ::testing::WithParamInterface<SendCase> {};

// The bytes that arrive on the board are compared as well as the call, so padding and truncation
// are checked on the data itself. A case with an empty call expects no bytes written.
TEST_P(BinarySend, CopiesTheFileIntoBoardMemory) {
  const SendCase& c = GetParam();
  WriteFile(dir_.File("in.bin"), c.file);
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), {"prog", "--send_file_name=in.bin"});
  LoaderRun run = RunWithMemory(args, {});
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.exit_code, c.exit_code);
  EXPECT_EQ(ReadFile(dir_.File("written")), c.written);
  if (!c.call.empty()) {
    EXPECT_THAT(run.calls, Contains(c.call));
  }
}

// Sizes are in words. Five bytes round up to two words with three zero bytes and a warning, while
// --send_size=1 takes only "ABCD" and needs no padding, hence no warning. Three words would need
// twelve bytes, more than the file has even when padded, so nothing is sent and the exit code is
// 1. An empty file is no error: the write call is still made with a count of 0. The explicit
// length 8 keeps the zero bytes, which would otherwise end the string.
INSTANTIATE_TEST_SUITE_P(
    Files, BinarySend,
    ::testing::Values(
        SendCase{"FiveBytesPaddedWithZeros", "ABCDE", {},
                 "WARNING: File size is not multiple of 4 bytes. Added by zeroes.\n", 0,
                 std::string("ABCDE\0\0\0", 8), "PL_WriteMemBlock(access1,0x1C000,2)"},
        SendCase{"FirstWordOnly", "ABCDE", {"--send_size=1"}, "", 0, "ABCD", "PL_WriteMemBlock(access1,0x1C000,1)"},
        SendCase{"MoreWordsThanTheFile", "ABCDE", {"--send_size=3"},
                 "ERROR: Specified file size is greater than real file size!\n"
                 "ERROR: Failed copy binary file to board!\n",
                 1, "", ""},
        SendCase{"EmptyFile", "", {"--send_addr=60000000"}, "", 0, "", "PL_WriteMemBlock(access1,0x60000000,0)"},
        SendCase{"WholeWords", "12345678", {"--send_addr=0x200"}, "", 0, "12345678",
                 "PL_WriteMemBlock(access1,0x200,2)"}),
    [](const ::testing::TestParamInfo<SendCase>& info) { return info.param.name; });

// Unlike a failed dump or receive, a failed send ends with exit code 1.
TEST_F(MemoryTransfer, SendWriteFailureEndsTheRun) {
  WriteFile(dir_.File("in.bin"), "ABCD");
  LoaderRun run = RunLoader({"prog", "-i", "--send_file_name=in.bin"}, "PL_WriteMemBlock=1");
  EXPECT_EQ(run.out, kBanner +
                         "Firmware v1.0\nStart loading binary file to memory...\n"
                         "ERROR: Failed write specified range of memory!\n"
                         "ERROR: Failed copy binary file to board!\n");
  EXPECT_EQ(run.exit_code, 1);
  // The exact list shows that nothing else is tried after the failed write, yet the access and
  // then the board description are still closed.
  EXPECT_EQ(Names(run.calls), (std::vector<std::string>{"PL_GetBoardCount", "PL_GetBoardDesc",
                                                        "PL_GetFirmwareVersion", "PL_GetAccess", "PL_WriteMemBlock",
                                                        "PL_CloseAccess", "PL_CloseBoardDesc"}));
}

}  // namespace
}  // namespace tk::test
