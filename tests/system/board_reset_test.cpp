// The PCIe reset against the firmware model of the board host, and a board
// host that fails: a ready word never set, an engine error, a host that dies
// in the middle of a request.
#include <gtest/gtest.h>

#include <ostream>

#include "board_host_process.h"

namespace tk::test {
namespace {

struct ResetCase {
  const char* name;
  std::vector<std::string> options;
  int exit_code;
  std::string report;  // the host's count of resets and restarts
};
// GoogleTest finds this overload by argument lookup and shows the case name in place of the raw
// bytes of the struct.
void PrintTo(const ResetCase& c, std::ostream* out) { *out << c.name; }


class ResetTest : public ::testing::TestWithParam<ResetCase> {};

// Starts a host with the case's options, resets the board with the loader and compares the exit
// code, the output and the host's own counts.
TEST_P(ResetTest, ResetsAndRestartsAsTheReadyWordAllows) {
  const ResetCase& c = GetParam();
  BoardHostProcess host;
  std::vector<std::string> options = c.options;
  options.push_back("--report");
  std::string error;
  ASSERT_TRUE(host.Start(options, error)) << error;
  TempDir work;
  const ChildResult run = host.Run(kRun, {"prog", "-r"}, std::chrono::seconds(20), work.path());
  EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
  // Two rounds of 100 polls at 10 ms make 2000 ms; the lower bound of 1900 ms leaves some slack.
  // It shows that the loader really waited before it gave up.
  if (c.exit_code != 0) {
    EXPECT_NE(run.out.find("ERROR: Failed reset board!\n"), std::string::npos) << run.out;
    // Two rounds of 100 polls 10 ms apart.
    EXPECT_GE(run.elapsed, std::chrono::milliseconds(1900));
  }
  // The host must have ended before its error output is compared, because the count is expected as
  // the last line of the complete text.
  EXPECT_EQ(host.Stop(), 0);
  // The line that says where it serves, then the count.
  EXPECT_EQ(host.ErrorOutput(), "tk40912sim: serving 1 board in " + host.directory() + "\n" + c.report);
}

// With a ready word that is never set, the host counts a second reset but still one restart, and
// the loader exits with 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResetTest,
    ::testing::Values(ResetCase{"ReadyAtOnce", {"--ready-delay=0"}, 0, "tk40912pci00: resets 1, restarts 1\n"},
                      ResetCase{"ReadyAfterAWhile", {"--ready-delay=300"}, 0, "tk40912pci00: resets 1, restarts 1\n"},
                      ResetCase{"ReadyNeverSet", {"--ready-never"}, 1, "tk40912pci00: resets 2, restarts 1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The reset and the query are two client processes, so the second one opens the device anew. The
// serial number 77 is printed as eight hexadecimal digits: 0000004D.
TEST(ResetKeepsBoard, FirmwareWordsSurviveAResetAndTheDeviceReopens) {
  BoardHostProcess host;
  std::string error;
  ASSERT_TRUE(host.Start({"--firmware=2.9", "--serial=77"}, error)) << error;
  const ChildResult reset = host.Run(kClient, {"reset"});
  EXPECT_EQ(reset.exit_code, 0) << reset.out << reset.err;
  const ChildResult info = host.Run(kClient, {"firmware"});
  EXPECT_EQ(info.out, "2.9 0000004D\n");
}

// Each row pairs a fault in the host with the codes of two reads and the state the host must be
// left in.
struct FailingHostCase {
  const char* name;
  std::vector<std::string> options;
  int host_exit_code;  // -1: still serving
  const char* reads;   // PL_ codes of the two reads
};
void PrintTo(const FailingHostCase& c, std::ostream* out) { *out << c.name; }


class FailingHostTest : public ::testing::TestWithParam<FailingHostCase> {};

// The client exits with 0 even when a read fails; the failures show only in the codes it prints.
TEST_P(FailingHostTest, BlockReadsFailWithoutHanging) {
  const FailingHostCase& c = GetParam();
  BoardHostProcess host;
  std::string error;
  ASSERT_TRUE(host.Start(c.options, error)) << error;
  const ChildResult reads = host.Run(kClient, {"read-two"}, std::chrono::seconds(20));
  // A client that hung was killed and has no useful exit code or output, so the test ends here.
  ASSERT_FALSE(reads.timed_out);
  EXPECT_EQ(reads.exit_code, 0) << reads.err;
  EXPECT_EQ(reads.out, c.reads);
  // A host that is expected to die is awaited without a signal, so the code is its own. Otherwise
  // it must still be running and end with 0 on SIGTERM.
  if (c.host_exit_code >= 0) {
    EXPECT_EQ(host.WaitForExit(std::chrono::seconds(5)), c.host_exit_code);
  } else {
    EXPECT_TRUE(host.Running());
    EXPECT_EQ(host.Stop(), 0);
  }
}

// In the first two cases the first read succeeds and the second fails, printed as 0 1. Without the
// interrupt acknowledgement both fail, yet the host goes on serving.
INSTANTIATE_TEST_SUITE_P(Cases, FailingHostTest,
                         ::testing::Values(FailingHostCase{"HostDiesMidRequest", {"--die-after=1"}, 70, "0 1\n"},
                                           FailingHostCase{"EngineErrorOnSecondPiece", {"--engine-error-on-piece=2"},
                                                           -1, "0 1\n"},
                                           FailingHostCase{"InterruptNeverAcknowledged", {"--no-interrupt-ack"}, -1,
                                                           "1 1\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tk::test
