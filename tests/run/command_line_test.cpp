// The command line of tk40912run: argument vector -> exact standard output
// and exit code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_line_cases.h"
#include "loader_fixture.h"

namespace tk::test {

// Beside RejectedCase, where the test framework looks for it.
void PrintTo(const RejectedCase& c, std::ostream* os) { *os << JoinArgs(c.args); }

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(LoaderTest, NoArgumentsPrintsBannerAndUsage) {
  LoaderRun run = RunLoader({});
  EXPECT_EQ(run.out, kBanner + kUsage);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.calls.empty()) << "the board is not touched";
}

class RejectedCommandLine : public LoaderTest, public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedCommandLine, PrintsOneMessageAndExitsWithOne) {
  const RejectedCase& c = GetParam();
  bool quiet = false;
  // rfind from position 0 can match only at the start, so it is a prefix test: "-qx" counts as
  // quiet too, although it is itself refused.
  for (const auto& arg : c.args) quiet = quiet || arg.rfind("-q", 0) == 0;
  LoaderRun run = RunLoader(c.args);
  EXPECT_EQ(run.out, (quiet ? "" : kBanner) + c.message);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.calls.empty()) << "nothing reaches the library before all options are accepted";
}

INSTANTIATE_TEST_SUITE_P(Options, RejectedCommandLine, ::testing::ValuesIn(kRejectedCases));

// Accepted command lines reach the library; the call log shows what the
// parser stored.
struct AcceptedCase {
  std::vector<std::string> args;
  std::string expected_call;  // a library call the run must make
  std::string script = "";
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << JoinArgs(c.args); }

class AcceptedCommandLine : public LoaderTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(AcceptedCommandLine, StoresTheValue) {
  LoaderRun run = RunLoader(GetParam().args, GetParam().script);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.out, Not(HasSubstr("ERROR")));
  EXPECT_THAT(run.calls, Contains(GetParam().expected_call));
}

// Some values appear in two spellings that must end up equal: -m0x1C000 and -m1c000, --sync=0x10
// and --sync=16. The row with -d64 and the odd address 1C001 passes because it asks for no dump;
// with -s the same pair is refused.
INSTANTIATE_TEST_SUITE_P(
    Options, AcceptedCommandLine,
    ::testing::Values(
        AcceptedCase{{"p", "-r", "-s", "-l8", "-m0x1C000"}, "PL_ReadMemBlock(access1,0x1C000,8)"},
        AcceptedCase{{"p", "-r", "-s", "-l8", "-m1c000"}, "PL_ReadMemBlock(access1,0x1C000,8)"},
        AcceptedCase{{"p", "-r", "-s", "-l8", "-m  FFFFFFFF"}, "PL_ReadMemBlock(access1,0xFFFFFFFF,8)"},
        AcceptedCase{{"p", "-r", "-s", "-d1", "-l1"}, "PL_ReadMemBlock(access1,0x1C000,1)"},
        AcceptedCase{{"p", "-r", "-s", "-d64", "-l2"}, "PL_ReadMemBlock(access1,0x1C000,2)"},
        AcceptedCase{{"p", "-d64", "-m1C001"}, "PL_LoadProgramFile(access1,p)"},
        AcceptedCase{{"p", "-t1000000000"}, "PL_LoadProgramFile(access1,p)"},
        AcceptedCase{{"p", "-c3", "-n2"}, "PL_GetAccess(3.2)"},
        AcceptedCase{{"p", "-c-1", "-n0"}, "PL_GetAccess(-1.0)"},
        AcceptedCase{{"-b1", "p"}, "PL_GetBoardDesc(1)", "PL_GetBoardCount=0:2"},
        AcceptedCase{{"p", "-a" + kMac}, "PL_SetChannelEDCL(1A2B3C4D5E6F,EC17663A7C00)"},
        AcceptedCase{{"p", "-a" + kMac, "-z01-02-03-04-05-fe"}, "PL_SetChannelEDCL(1A2B3C4D5E6F,0102030405FE)"},
        AcceptedCase{{"p", "--sync=0x10"}, "PL_Sync(access1,16)"},
        AcceptedCase{{"p", "--sync=16"}, "PL_Sync(access1,16)"},
        AcceptedCase{{"p", "--sync=-1"}, "PL_Sync(access1,-1)"},
        AcceptedCase{{"p", "--sync=0x7FFFFFFF"}, "PL_Sync(access1,2147483647)"},
        AcceptedCase{{"p", "--sync=-2147483648"}, "PL_Sync(access1,-2147483648)"},
        AcceptedCase{{"p", "-r", "--recv_file_name=/dev/null", "--recv_addr=0x100", "--recv_size=2"},
                     "PL_ReadMemBlock(access1,0x100,2)"}));

TEST_F(LoaderTest, BoardCountRequestedOnlyOnPcie) {
  LoaderRun run = RunLoader({"p", "-a" + kMac, "-i"}, "PL_GetStatus=0:2");
  // The exact sequence, so absent calls count as well: -a leaves out PL_GetBoardCount and the
  // firmware query, and -i leaves out PL_ResetBoard and PL_LoadInitCode.
  EXPECT_EQ(Names(run.calls),
            (std::vector<std::string>{"PL_SetChannelEDCL", "PL_GetBoardDesc", "PL_GetAccess", "PL_LoadProgramFile",
                                      "PL_ReadMemBlock",
                                      "PL_GetAccess", "PL_GetStatus", "PL_GetResult", "PL_CloseAccess",
                                      "PL_CloseAccess", "PL_CloseBoardDesc"}));
  EXPECT_THAT(run.out, Not(HasSubstr("Firmware")));
}

}  // namespace
}  // namespace tk::test
