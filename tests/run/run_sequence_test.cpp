// The run sequence of tk40912run against a scripted load library: every
// failure message with its close calls and exit code, and the reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "loader_fixture.h"
#include "tk40912/board_map.h"

namespace tk::test {
namespace {

using ::testing::HasSubstr;
using Calls = std::vector<std::string>;

// The opening when each call succeeds and no option skips a step. With -i the reset and the init
// code drop out, so those rows spell out their shorter list by hand, as do rows whose opening
// fails partway. The one PL_GetAccess here yields access1, the handle that the load, status and
// result calls below name.
const Calls kOpen = {"PL_GetBoardCount()", "PL_GetBoardDesc(0)", "PL_GetFirmwareVersion()", "PL_ResetBoard()",
                     "PL_LoadInitCode()", "PL_GetAccess(-1.-1)"};

// Takes the first list by value and returns that copy, so the shared constants stay as they are
// and calls can nest: Join(kLoaded, Join(kBarrier(1), kFinish)) gives the load, the barrier and
// the finish in that order.
Calls Join(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct SequenceCase {
  // Also serves as the suffix of the test's name, where GoogleTest accepts only letters, digits
  // and underscores and wants each name once per suite.
  std::string name;
  std::vector<std::string> args;
  // Semicolons separate functions and bars separate the results of successive calls; a result is
  // the return code, then a colon and the values handed back. The last result repeats:
  // PL_GetAccess=0|1 grants the first access and refuses every later one. Functions the script
  // does not name succeed, with one board found and the program already finished.
  std::string script;
  std::string out;  // after the banner
  // Tells whether the run itself worked. The program's return value does not count unless -v is
  // given: a result of 5 without it still expects 0, a result of 7 with it expects 7.
  int exit_code;
  // The complete list in order, arguments included, so an extra, missing or swapped call fails the
  // row.
  Calls calls;
};

// GoogleTest finds this overload by the type's namespace and names the row in failure output;
// without it the struct would be shown as raw bytes.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class RunSequence : public LoaderTest, public ::testing::WithParamInterface<SequenceCase> {};

// One body serves all rows. The three checks are EXPECT and not ASSERT, so a row that goes wrong
// shows its output, exit code and calls together, which helps to find the step where the sequence
// left the expected path.
TEST_P(RunSequence, PrintsClosesAndExits) {
  const SequenceCase& c = GetParam();
  LoaderRun run = RunLoader(c.args, c.script);
  EXPECT_EQ(run.out, kBanner + c.out);
  EXPECT_EQ(run.exit_code, c.exit_code);
  EXPECT_EQ(run.calls, c.calls);
}

// The output common to runs that get as far as starting the program on the default core. It holds
// the firmware line, so it suits only rows where the version call gives 1.0 and -q is absent.
const std::string kStart = "Firmware v1.0\nStart user program on core -1.-1...\n";
// After the load: the number of the core's start, which another client's reset would change.
const std::string kRunIdRead = "PL_ReadMemBlock(access1,0x60060078,1)";
// Up to the point where the program runs and the second PL_GetAccess has been made, the one that
// yields access2. These lists are built during static initialisation in the order they are
// written, so kOpen and kRunIdRead have to stay above this line.
const Calls kLoaded = Join(kOpen, {"PL_LoadProgramFile(access1,prog)", kRunIdRead, "PL_GetAccess(-1.-1)"});
// The end of a run whose first status already says finished; for a program that needs polling, the
// earlier status calls go in front. Handles are closed in the reverse order of opening, the board
// descriptor last.
const Calls kFinish = {"PL_GetStatus(access1)", "PL_GetResult(access1)", "PL_CloseAccess(access2)",
                       "PL_CloseAccess(access1)", "PL_CloseBoardDesc()"};
// The closes when there is no access2 to give back, either because the run stopped before asking
// for it or because the request was refused. Rows that fail after the start end with this list
// too.
const Calls kCloseBoth = {"PL_CloseAccess(access1)", "PL_CloseBoardDesc()"};
// The central core's fault record: five words from its block's tag word.
const std::string kFaultRecordRead = "PL_ReadMemBlock(access1,0x60060060,5)";
// The barrier, with the fault watcher's own access around it.
Calls kBarrier(int value) {
  // No time-out given: the barrier waits as long as it takes.
  return {"PL_GetAccess(-1.-1)", "PL_SetTimeout(0)", "PL_Sync(access1," + std::to_string(value) + ")",
          "PL_CloseAccess(access3)"};
}

// The rows follow the run from the board count to the result, and each failure closes just what
// was open by then: a failed PL_GetBoardDesc closes nothing, a failed reset closes the descriptor,
// a failed load closes access1 as well. Board numbers start at 0, so -b2 with two boards is
// refused before any descriptor is opened. Three failures do not end the run: the firmware
// version, the service access and the barrier. For the last, --sync=0x2A reaches the library as
// 42, PL_Sync returns 2, and the run still fetches the result and exits with 0.
INSTANTIATE_TEST_SUITE_P(
    Steps, RunSequence,
    ::testing::Values(
        SequenceCase{"Success", {"prog"}, "PL_GetFirmwareVersion=0:1,0", kStart + "prog :: Core -1.-1 return 0 = 0x0.\n",
                     0, Join(kLoaded, kFinish)},
        SequenceCase{"BoardCountFails", {"prog"}, "PL_GetBoardCount=1", "ERROR: Failed get count of boards!\n", 1,
                     {"PL_GetBoardCount()"}},
        SequenceCase{"NoBoards", {"prog"}, "PL_GetBoardCount=0:0", "ERROR: No boards found!\n", 1,
                     {"PL_GetBoardCount()"}},
        SequenceCase{"BoardNumberTooLarge", {"prog", "-b2"}, "PL_GetBoardCount=0:2", "ERROR: Invalid board number!\n",
                     1, {"PL_GetBoardCount()"}},
        SequenceCase{"BoardNumberHuge", {"prog", "-b4294967295"}, "PL_GetBoardCount=0:2",
                     "ERROR: Invalid board number!\n", 1, {"PL_GetBoardCount()"}},
        SequenceCase{"BoardOpenFails", {"prog", "-b1"}, "PL_GetBoardCount=0:2;PL_GetBoardDesc=1",
                     "ERROR: Failed open board 1!\n", 1, {"PL_GetBoardCount()", "PL_GetBoardDesc(1)"}},
        SequenceCase{"EdclChannelFails", {"prog", "-a1A-2B-3C-4D-5E-6F"}, "PL_SetChannelEDCL=1",
                     "ERROR: Failed set channel EDCL!\n", 1, {"PL_SetChannelEDCL(1A2B3C4D5E6F,EC17663A7C00)"}},
        SequenceCase{"FirmwareWarning", {"prog", "-i", "-r"}, "PL_GetFirmwareVersion=1",
                     "WARNING: Failed get firmware version!\n", 0,
                     {"PL_GetBoardCount()", "PL_GetBoardDesc(0)", "PL_GetFirmwareVersion()", "PL_GetAccess(-1.-1)",
                      "PL_CloseAccess(access1)", "PL_CloseBoardDesc()"}},
        SequenceCase{"FirmwareVersionPrinted", {"prog", "-i", "-r"}, "PL_GetFirmwareVersion=0:4294967295,12",
                     "Firmware v4294967295.12\n", 0,
                     {"PL_GetBoardCount()", "PL_GetBoardDesc(0)", "PL_GetFirmwareVersion()", "PL_GetAccess(-1.-1)",
                      "PL_CloseAccess(access1)", "PL_CloseBoardDesc()"}},
        SequenceCase{"ResetFails", {"prog"}, "PL_ResetBoard=1", "Firmware v1.0\nERROR: Failed reset board!\n", 1,
                     {"PL_GetBoardCount()", "PL_GetBoardDesc(0)", "PL_GetFirmwareVersion()", "PL_ResetBoard()",
                      "PL_CloseBoardDesc()"}},
        SequenceCase{"InitCodeFails", {"prog"}, "PL_LoadInitCode=1", "Firmware v1.0\nERROR: Failed load init code!\n",
                     1,
                     {"PL_GetBoardCount()", "PL_GetBoardDesc(0)", "PL_GetFirmwareVersion()", "PL_ResetBoard()",
                      "PL_LoadInitCode()", "PL_CloseBoardDesc()"}},
        SequenceCase{"AccessFails", {"prog", "-c2", "-n1", "-i"}, "PL_GetAccess=1",
                     "Firmware v1.0\nERROR: Failed access core 2.1!\n", 1,
                     {"PL_GetBoardCount()", "PL_GetBoardDesc(0)", "PL_GetFirmwareVersion()", "PL_GetAccess(2.1)",
                      "PL_CloseBoardDesc()"}},
        SequenceCase{"ProgramFileMissing", {"prog"}, "PL_LoadProgramFile=3",
                     "Firmware v1.0\nprog :: ERROR: Failed find user program file!\n", 1,
                     Join(kOpen, Join({"PL_LoadProgramFile(access1,prog)"}, kCloseBoth))},
        SequenceCase{"ProgramOutOfRange", {"prog"}, "PL_LoadProgramFile=4",
                     "Firmware v1.0\nprog :: ERROR: Invalid user program configuration!\n", 1,
                     Join(kOpen, Join({"PL_LoadProgramFile(access1,prog)"}, kCloseBoth))},
        SequenceCase{"ProgramLoadFails", {"prog", "-c0", "-n3", "-i"}, "PL_LoadProgramFile=1",
                     "Firmware v1.0\nprog :: ERROR: Failed load program into core 0.3!\n", 1,
                     // The core's status tells whether it was still busy.
                     {"PL_GetBoardCount()", "PL_GetBoardDesc(0)", "PL_GetFirmwareVersion()", "PL_GetAccess(0.3)",
                      "PL_LoadProgramFile(access1,prog)", "PL_GetStatus(access1)", "PL_CloseAccess(access1)",
                      "PL_CloseBoardDesc()"}},
        SequenceCase{"ServiceAccessFails", {"prog"}, "PL_GetAccess=0|1;PL_GetResult=0:5",
                     kStart + "WARNING: VX_IO_Service cannot access processor on board!\n"
                              "prog :: Core -1.-1 return 5 = 0x5.\n",
                     0,
                     Join(kLoaded, {"PL_GetStatus(access1)", "PL_GetResult(access1)", "PL_CloseAccess(access1)",
                                    "PL_CloseBoardDesc()"})},
        // A program that has not finished: its fault record is looked at too.
        SequenceCase{"StatusFails", {"prog"}, "PL_GetStatus=0:0|1", kStart + "ERROR: Failed get program status!\n", 1,
                     Join(kLoaded, Join({"PL_GetStatus(access1)", kFaultRecordRead, "PL_GetStatus(access1)"},
                                        kCloseBoth))},
        SequenceCase{"StatusPolledUntilFinished", {"prog"}, "PL_GetStatus=0:0|0:1|0:3",
                     kStart + "prog :: Core -1.-1 return 0 = 0x0.\n", 0,
                     Join(kLoaded, Join({"PL_GetStatus(access1)", kFaultRecordRead, "PL_GetStatus(access1)"},
                                        kFinish))},
        SequenceCase{"ResultFails", {"prog"}, "PL_GetResult=1", kStart + "ERROR: Failed get program return value!\n",
                     1, Join(kLoaded, Join({"PL_GetStatus(access1)", "PL_GetResult(access1)"}, kCloseBoth))},
        SequenceCase{"ReturnValueAsExitCode", {"prog", "-v"}, "PL_GetResult=0:7",
                     kStart + "prog :: Core -1.-1 return 7 = 0x7.\n", 7, Join(kLoaded, kFinish)},
        SequenceCase{"LargestReturnValue", {"prog"}, "PL_GetResult=0:4294967295",
                     kStart + "prog :: Core -1.-1 return 4294967295 = 0xFFFFFFFF.\n", 0, Join(kLoaded, kFinish)},
        SequenceCase{"BarrierMinusOne", {"prog", "--sync=1"}, "PL_Sync=0:-1",
                     kStart + "Call barrier synchronization...\n"
                              "prog :: Barrier synchronization value: -1 = 0xFFFFFFFF.\n"
                              "prog :: Core -1.-1 return 0 = 0x0.\n",
                     0, Join(kLoaded, Join(kBarrier(1), kFinish))},
        SequenceCase{"BarrierFailsRunGoesOn", {"prog", "--sync=0x2A"}, "PL_Sync=2",
                     kStart + "Call barrier synchronization...\nERROR: Failed call barrier synchronization!\n"
                              "prog :: Core -1.-1 return 0 = 0x0.\n",
                     0, Join(kLoaded, Join(kBarrier(42), kFinish))},
        // The program's arguments go to the core before the load starts it.
        SequenceCase{"ProgramArguments", {"prog", "--", "x", "-q"}, "", kStart + "prog :: Core -1.-1 return 0 = 0x0.\n",
                     0,
                     Join(kOpen, Join({"PL_WriteMemBlock(access1,0x100,7)", "PL_LoadProgramFile(access1,prog)",
                                       kRunIdRead, "PL_GetAccess(-1.-1)"},
                                      kFinish))},
        SequenceCase{"ProgramArgumentsOfAVxProgram", {"prog", "-n1", "-c0", "-i", "--", "x"}, "",
                     "Firmware v1.0\nWARNING: A VX program takes no arguments!\nStart user program on core 0.1...\n"
                     "prog :: Core 0.1 return 0 = 0x0.\n",
                     0,
                     {"PL_GetBoardCount()", "PL_GetBoardDesc(0)", "PL_GetFirmwareVersion()", "PL_GetAccess(0.1)",
                      "PL_LoadProgramFile(access1,prog)", "PL_ReadMemBlock(access1,0x1801807E,1)",
                      "PL_GetAccess(0.1)", "PL_GetStatus(access1)",
                      "PL_GetResult(access1)", "PL_CloseAccess(access2)", "PL_CloseAccess(access1)",
                      "PL_CloseBoardDesc()"}},
        SequenceCase{"NoRun", {"prog", "-r"}, "", "Firmware v1.0\n", 0,
                     Join(kOpen, kCloseBoth)},
        SequenceCase{"SendFails", {"prog", "--send_file_name=/nonexistent/file"}, "",
                     "Firmware v1.0\nStart loading binary file to memory...\n"
                     "ERROR: Failed open '/nonexistent/file' for reading!\n"
                     "ERROR: Failed copy binary file to board!\n",
                     1, Join(kOpen, kCloseBoth)}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

// With -q the banner, the firmware and start lines and the result line all vanish, which is why
// the expected output does not begin with kBanner. The script refuses each access after the first,
// so both the service access and the barrier's own access fail, yet the barrier still runs and its
// value 9 is printed.
TEST_F(LoaderTest, QuietPrintsOnlyBarrierWarningsAndErrors) {
  LoaderRun run = RunLoader({"prog", "-q", "--sync=5", "-s", "-l0"}, "PL_Sync=0:9;PL_GetAccess=0|1");
  EXPECT_EQ(run.out,
            "WARNING: VX_IO_Service cannot access processor on board!\n"
            "prog :: Barrier synchronization value: 9 = 0x9.\n");
  EXPECT_EQ(run.exit_code, 0);
  // Only the function names are compared here. PL_GetFirmwareVersion is absent because a quiet run
  // does not ask for it, and there is a single PL_CloseAccess because two of the three accesses
  // were refused.
  EXPECT_EQ(Names(run.calls),
            (std::vector<std::string>{"PL_GetBoardCount", "PL_GetBoardDesc", "PL_ResetBoard", "PL_LoadInitCode",
                                      "PL_GetAccess", "PL_ReadMemBlock", "PL_LoadProgramFile", "PL_ReadMemBlock",
                                      "PL_GetAccess", "PL_GetAccess", "PL_SetTimeout", "PL_Sync", "PL_GetStatus", "PL_GetResult", "PL_CloseAccess",
                                      "PL_CloseBoardDesc"}));
}

// The scripted status never reaches finished, so only -t300 can end the run.
TEST_F(LoaderTest, TimeoutEndsTheWaitAfterTheGivenTime) {
  LoaderRun run = RunLoader({"prog", "-t300", "-i"}, "PL_GetStatus=0:0");
  EXPECT_EQ(run.out, kBanner + kStart + "prog :: ERROR: Timeout for program!\n");
  EXPECT_EQ(run.exit_code, 1);
  // Only a lower bound: a busy machine may take longer, but a wait that ends early is an error.
  EXPECT_GE(run.elapsed.count(), 300);
  // Has to be an ASSERT: with fewer than two calls, end() - 2 in the next check would point before
  // the start of the list.
  ASSERT_GE(run.calls.size(), 2u);
  // Only the tail is compared, since the number of status polls before it depends on timing.
  EXPECT_EQ(Calls(run.calls.end() - 2, run.calls.end()), kCloseBoth);
}

// The core's fault record as the board leaves it -> what the wait does.
struct RecordCase {
  // Used as the test name's suffix, under the same limits as in SequenceCase.
  std::string name;
  std::vector<uint32_t> record;  // the five words from the tag word
  std::string out;               // after the start line
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// Builds a whole record in the order the loader reads it: tag, cause, pc, address, and last the
// check word computed from the three words before it.
std::vector<uint32_t> Record(uint32_t cause, uint32_t pc, uint32_t address) {
  return {TK_FAULT_TAG, cause, pc, address, tk_fault_check(cause, pc, address)};
}
// Changes one word of a copy and leaves the check word as it was. Setting index 2 to 0x884 in a
// record made for pc 0x880 therefore gives a check that no longer fits. The index is not tested
// against the size, so it must stay below 5.
std::vector<uint32_t> WithWord(std::vector<uint32_t> record, size_t index, uint32_t value) {
  record[index] = value;
  return record;
}

// What a run prints when it accepts no fault. Both outcomes exit with 1, so this text is what
// tells a time-out from a reported fault.
const std::string kTimedOut = "prog :: ERROR: Timeout for program!\n";

class FaultRecords : public LoaderTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(FaultRecords, EndTheWaitOnlyWhenTheyAreWhole) {
  const RecordCase& c = GetParam();
  // Four bytes a word, so the five words make a file of 20 bytes, copied in the byte order of the
  // host.
  std::string bytes(c.record.size() * 4, '\0');
  std::memcpy(bytes.data(), c.record.data(), bytes.size());
  // The file must be there before the run starts, because the loader gets only its path, through
  // the environment.
  WriteFile(dir_.File("memory.bin"), bytes);
  // A program that never finishes; the time-out ends a run that sees no fault.
  LoaderRun run = RunLoader({"prog", "-i", "-t400"}, "PL_GetStatus=0:1", {{"TK_FAKE_PL_MEMORY", dir_.File("memory.bin")}});
  EXPECT_EQ(run.out, kBanner + kStart + c.out);
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_GE(run.calls.size(), 2u);
  EXPECT_EQ(Calls(run.calls.end() - 2, run.calls.end()), kCloseBoth);
}

// The first three rows are whole records and end the wait with their own message; addresses are
// printed with eight digits, so pc 0x8A34 appears as 0x00008A34. The other four break one
// condition or more, the tag or the check, and must run into the time-out.
INSTANTIATE_TEST_SUITE_P(
    Table, FaultRecords,
    ::testing::Values(
        RecordCase{"StoreToUnmappedNamesTheAddress", Record(TK_FAULT_WRITE_UNMAPPED, 0x8A34, 0x50000000),
                   "prog :: ERROR: Core -1.-1 stopped: write to an unmapped address 0x50000000 at pc 0x00008A34\n"},
        RecordCase{"UndefinedInstructionNamesThePcOnly", Record(TK_FAULT_UNDEFINED, 0x880, 0x880),
                   "prog :: ERROR: Core -1.-1 stopped: undefined instruction at pc 0x00000880\n"},
        RecordCase{"ACauseWithoutANumberStillStops", Record(TK_FAULT_OTHER, 0x1000, 0x1000),
                   "prog :: ERROR: Core -1.-1 stopped: fault at pc 0x00001000\n"},
        // A board that writes no record: whatever the words hold, no fault.
        RecordCase{"NoRecord", {0, 0, 0, 0, 0}, kTimedOut},
        RecordCase{"NoTag", WithWord(Record(TK_FAULT_UNDEFINED, 0x880, 0x880), 0, 0x544B4655), kTimedOut},
        RecordCase{"CheckOfOtherWords", WithWord(Record(TK_FAULT_UNDEFINED, 0x880, 0x880), 2, 0x884), kTimedOut},
        RecordCase{"TagWithArbitraryWords", {TK_FAULT_TAG, 0xDEADBEEF, 0x01234567, 0x89ABCDEF, 0x55AA55AA},
                   kTimedOut}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

TEST_F(LoaderTest, ExceptionFromBelowIsReported) {
  // The stand-in throws for this return code; nothing may escape main.
  LoaderRun run = RunLoader({"prog"}, "PL_GetBoardDesc=-999");
  // An exception that left main would end the process through std::terminate, and neither this
  // line nor exit code 1 would appear.
  EXPECT_EQ(run.out, kBanner + "ERROR: Unhandled exception!\n");
  EXPECT_EQ(run.exit_code, 1);
}

}  // namespace
}  // namespace tk::test
