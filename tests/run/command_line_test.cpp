// The command line of tk40912run: argument vector -> exact standard output
// and exit code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loader_fixture.h"

namespace tk40912::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kUsage =
    "Usage: tk40912run FILE[.abs] [OPTION(S)]\n"
    "Options:\n"
    "-s\tDump shared memory before program start\n"
    "-e\tDump shared memory after program finish\n"
    "-m<num>\tSpecify dump begin address (hex) (default: 0x0001C000)\n"
    "-l<num>\tSpecify dump size in 32-b words (hex) (default: 0x00001000)\n"
    "-d<num>\tSpecify length of dump words in bits (1; 2; 4; ...; 64) (default: 32)\n"
    "-i\tDo not reset board and not load init code\n"
    "-r\tDo not run program\n"
    "-t<num>\tTimeout in milliseconds (0 - 1000000000) (default: 0 - no timeout)\n"
    "-b<num>\tWhich board to use (default: 0)\n"
    "-a<str>\tUse EDCL rather then PCIe and specify host MAC address (example: -a1A-2B-3C-4D-5E-6F)\n"
    "-z<str>\tSpecify board MAC address (default: EC-17-66-3A-7C-00)\n"
    "-c<num>\tSpecify cluster ID (default: -1)\n"
    "-n<num>\tSpecify VX ID (default: -1)\n"
    "-v\tReturn VX return value (if no error occured)\n"
    "-q\tQuiet mode\n"
    "--recv_file_name=<File_name>\n\tMake binary dump after program finish\n"
    "--recv_addr=<num>\n\tSpecify binary dump begin address (hex) (default: 0x0001C000)\n"
    "--recv_size=<num>\n\tSpecify binary dump size in 32-b words (hex) (default: 0x00001000)\n"
    "--recv_sect=<Section_name>\n\tSpecify binary dump begin address via begin of section\n"
    "--recv_disp=<num>\n\tSpecify dump begin address displacement relative begin of section (hex)\n"
    "--send_file_name=<File_name>\n\tCopy binary file to shared memory before program start\n"
    "--send_addr=<num>\n\tSpecify begin address for copying file (hex) (default: 0x0001C000)\n"
    "--send_size=<num>\n\tSpecify size of copying file in 32-b words (hex) (default: 0 - copying entire file)\n"
    "--send_sect=<Section_name>\n\tSpecify begin address for copying file via begin of section\n"
    "--send_disp=<num>\n\tSpecify begin addr. disp. for copying file rel. begin of sect. (hex)\n"
    "--sync=<num>\n\tCall barrier synchronization function (dec | hex)\n";

TEST_F(LoaderTest, NoArgumentsPrintsBannerAndUsage) {
  LoaderRun run = RunLoader({});
  EXPECT_EQ(run.out, kBanner + kUsage);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.calls.empty()) << "the board is not touched";
}

struct RejectedCase {
  std::vector<std::string> args;
  std::string message;  // printed after the banner (if any)
};

void PrintTo(const RejectedCase& c, std::ostream* os) { *os << JoinArgs(c.args); }

class RejectedCommandLine : public LoaderTest, public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedCommandLine, PrintsOneMessageAndExitsWithOne) {
  const RejectedCase& c = GetParam();
  bool quiet = false;
  for (const auto& arg : c.args) quiet = quiet || arg.rfind("-q", 0) == 0;
  LoaderRun run = RunLoader(c.args);
  EXPECT_EQ(run.out, (quiet ? "" : kBanner) + c.message);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.calls.empty()) << "nothing reaches the library before all options are accepted";
}

const std::string kMac = "1A-2B-3C-4D-5E-6F";

INSTANTIATE_TEST_SUITE_P(
    Options, RejectedCommandLine,
    ::testing::Values(
        // quiet switch and program file
        RejectedCase{{"-q"}, "ERROR: No input FILE.abs!\n"},
        RejectedCase{{"-qx"}, "ERROR: Invalid option 'qx'!\n"},
        RejectedCase{{"p.abs", "q.abs"}, "ERROR: Redefinition FILE.abs!\n"},
        RejectedCase{{"-s"}, "ERROR: No input FILE.abs!\n"},
        // repeated and unknown short options
        RejectedCase{{"-s", "-s", "p"}, "ERROR: Dublicate option 's'!\n"},
        RejectedCase{{"-b1", "-b1", "p"}, "ERROR: Dublicate option 'b'!\n"},
        RejectedCase{{"-b1", "-bx", "p"}, "ERROR: Dublicate option 'b'!\n"},
        RejectedCase{{"-x", "p"}, "ERROR: Invalid option 'x'!\n"},
        RejectedCase{{"-S", "p"}, "ERROR: Invalid option 'S'!\n"},
        RejectedCase{{"-1", "p"}, "ERROR: Invalid option '1'!\n"},
        RejectedCase{{"-", "p"}, "ERROR: Invalid option ''!\n"},
        RejectedCase{{"-sx", "p"}, "ERROR: Invalid option 'sx'!\n"},
        RejectedCase{{"-vv", "p"}, "ERROR: Invalid option 'vv'!\n"},
        // dump width and time-out limits
        RejectedCase{{"-d3", "p"}, "ERROR: Invalid length of dump words!\n"},
        RejectedCase{{"-d6", "p"}, "ERROR: Invalid length of dump words!\n"},
        RejectedCase{{"-d0", "p"}, "ERROR: Invalid length of dump words!\n"},
        RejectedCase{{"-d128", "p"}, "ERROR: Invalid length of dump words!\n"},
        RejectedCase{{"-d", "p"}, "ERROR: Invalid option 'd'!\n"},
        RejectedCase{{"-t1000000001", "p"}, "ERROR: Invalid timeout value!\n"},
        RejectedCase{{"-t", "p"}, "ERROR: Invalid option 't'!\n"},
        RejectedCase{{"-t-1", "p"}, "ERROR: Invalid option 't-1'!\n"},
        RejectedCase{{"-t4294967296", "p"}, "ERROR: Invalid option 't4294967296'!\n"},
        // number rules
        RejectedCase{{"-m1C000 ", "p"}, "ERROR: Invalid option 'm1C000 '!\n"},
        RejectedCase{{"-m0x", "p"}, "ERROR: Invalid option 'm0x'!\n"},
        RejectedCase{{"-m1G", "p"}, "ERROR: Invalid option 'm1G'!\n"},
        RejectedCase{{"-l100000000", "p"}, "ERROR: Invalid option 'l100000000'!\n"},
        RejectedCase{{"-c2147483648", "p"}, "ERROR: Invalid option 'c2147483648'!\n"},
        RejectedCase{{"-n1x", "p"}, "ERROR: Invalid option 'n1x'!\n"},
        RejectedCase{{"-b-1", "p"}, "ERROR: Invalid option 'b-1'!\n"},
        // MAC texts
        RejectedCase{{"-a1A:2B:3C:4D:5E:6F", "p"}, "ERROR: Invalid MAC address '1A:2B:3C:4D:5E:6F'!\n"},
        RejectedCase{{"-a1A-2B-3C-4D-5E-6", "p"}, "ERROR: Invalid MAC address '1A-2B-3C-4D-5E-6'!\n"},
        RejectedCase{{"-a1A-2B-3C-4D-5E-6FF", "p"}, "ERROR: Invalid MAC address '1A-2B-3C-4D-5E-6FF'!\n"},
        RejectedCase{{"-a1A-2B-3C-4D-5E-GF", "p"}, "ERROR: Invalid MAC address '1A-2B-3C-4D-5E-GF'!\n"},
        RejectedCase{{"-z", "p"}, "ERROR: Invalid MAC address ''!\n"},
        // long options
        RejectedCase{{"--recv_addr", "p"}, "ERROR: Invalid option 'recv_addr'!\n"},
        RejectedCase{{"--bogus=1", "p"}, "ERROR: Invalid option 'bogus=1'!\n"},
        RejectedCase{{"--recv_addr=zz", "p"}, "ERROR: Invalid option 'recv_addr=zz'!\n"},
        RejectedCase{{"--recv_disp=", "p"}, "ERROR: Invalid option 'recv_disp='!\n"},
        RejectedCase{{"--send_size= 1 ", "p"}, "ERROR: Invalid option 'send_size= 1 '!\n"},
        RejectedCase{{"--recv_addr=1", "--recv_addr=2", "p"}, "ERROR: Dublicate option 'recv_addr'!\n"},
        RejectedCase{{"--recv_size=1", "--recv_size=2", "p"}, "ERROR: Dublicate option 'recv_size'!\n"},
        RejectedCase{{"--recv_sect=a", "--recv_sect=b", "p"}, "ERROR: Dublicate option 'recv_sect'!\n"},
        RejectedCase{{"--recv_disp=1", "--recv_disp=2", "p"}, "ERROR: Dublicate option 'recv_disp'!\n"},
        RejectedCase{{"--send_addr=1", "--send_addr=2", "p"}, "ERROR: Dublicate option 'send_addr'!\n"},
        RejectedCase{{"--send_size=1", "--send_size=2", "p"}, "ERROR: Dublicate option 'send_size'!\n"},
        RejectedCase{{"--send_sect=a", "--send_sect=b", "p"}, "ERROR: Dublicate option 'send_sect'!\n"},
        RejectedCase{{"--send_disp=1", "--send_disp=2", "p"}, "ERROR: Dublicate option 'send_disp'!\n"},
        RejectedCase{{"--sync=1", "--sync=2", "p"}, "ERROR: Dublicate option 'sync'!\n"},
        RejectedCase{{"--recv_file_name=a", "--recv_file_name=b", "p"}, "ERROR: Redefinition receive file name!\n"},
        RejectedCase{{"--send_file_name=a", "--send_file_name=b", "p"}, "ERROR: Redefinition send file name!\n"},
        RejectedCase{{"--recv_file_name=", "p"}, "ERROR: No receive file name specified!\n"},
        RejectedCase{{"--send_file_name=", "p"}, "ERROR: No send file name specified!\n"},
        RejectedCase{{"--sync=0X10", "p"}, "ERROR: Invalid option 'sync=0X10'!\n"},
        RejectedCase{{"--sync=0x80000000", "p"}, "ERROR: Invalid option 'sync=0x80000000'!\n"},
        RejectedCase{{"--sync=2147483648", "p"}, "ERROR: Invalid option 'sync=2147483648'!\n"},
        RejectedCase{{"--sync=", "p"}, "ERROR: Invalid option 'sync='!\n"},
        // errors found while reading come before the final checks
        RejectedCase{{"-z" + kMac, "-x"}, "ERROR: Invalid option 'x'!\n"},
        // the checks after the last argument, in their order
        RejectedCase{{"-z" + kMac, "-v", "-r"}, "ERROR: With '-z' option, '-a' option must be present!\n"},
        RejectedCase{{"-a" + kMac, "-b0", "-v", "-r"}, "ERROR: '-a' option is incompatible with '-b' option!\n"},
        RejectedCase{{"-v", "-r"}, "ERROR: No input FILE.abs!\n"},
        RejectedCase{{"-v", "-r", "-s", "-d64", "-m1C001", "p"},
                     "ERROR: Return VX return value is not possible without normal run the program!\n"},
        RejectedCase{{"-s", "-d64", "-m1C001", "--recv_addr=1", "p"},
                     "ERROR: With 64-words dump begin address and dump size must be multiple of 2!\n"},
        RejectedCase{{"-e", "-d64", "-l3", "p"},
                     "ERROR: With 64-words dump begin address and dump size must be multiple of 2!\n"},
        RejectedCase{{"--recv_addr=100", "--recv_addr=1x", "p"}, "ERROR: Dublicate option 'recv_addr'!\n"},
        RejectedCase{{"--recv_addr=100", "--send_addr=1", "p"}, "ERROR: No receive file name specified!\n"},
        RejectedCase{{"--recv_file_name=f", "--recv_addr=1", "--recv_sect=.data", "--send_addr=1", "p"},
                     "ERROR: Options 'recv_addr' and 'recv_sect' are incompatible!\n"},
        RejectedCase{{"--recv_file_name=f", "--recv_disp=1", "--send_addr=1", "p"},
                     "ERROR: With option 'recv_disp' required option 'recv_sect'!\n"},
        RejectedCase{{"--recv_file_name=f", "--recv_sect=.data", "--send_addr=1", "p"},
                     "ERROR: Failed get address of section '.data'!\n"},
        RejectedCase{{"--send_size=4", "p"}, "ERROR: No send file name specified!\n"},
        RejectedCase{{"--send_file_name=f", "--send_addr=1", "--send_sect=.bss", "p"},
                     "ERROR: Options 'send_addr' and 'send_sect' are incompatible!\n"},
        RejectedCase{{"--send_file_name=f", "--send_disp=1", "p"},
                     "ERROR: With option 'send_disp' required option 'send_sect'!\n"},
        RejectedCase{{"--send_file_name=f", "--send_sect=", "p"}, "ERROR: Failed get address of section ''!\n"}));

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
  EXPECT_EQ(Names(run.calls),
            (std::vector<std::string>{"PL_SetChannelEDCL", "PL_GetBoardDesc", "PL_GetAccess", "PL_LoadProgramFile",
                                      "PL_GetAccess", "PL_GetStatus", "PL_GetResult", "PL_CloseAccess",
                                      "PL_CloseAccess", "PL_CloseBoardDesc"}));
  EXPECT_THAT(run.out, Not(HasSubstr("Firmware")));
}

}  // namespace
}  // namespace tk40912::test
