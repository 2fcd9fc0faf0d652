// tk40912sim as a command runner and as a background server: exit codes,
// the fresh private device directory, readiness and clean shutdown.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "board_host_process.h"
#include "wait_scale.h"

namespace tk::test {
namespace {

// Runs the board host as a child process and judges it from outside, by its exit code, its output
// streams and the files it leaves. Most tests hand it a command after "--" and let RunChild wait
// for the end; Host is the short form, with no added environment and 30 seconds. The serve test
// forks the host itself, because it has to act while the host runs: wait for readiness, use a
// client, then send SIGTERM. The last test keeps a host up while a client moves blocks through it.
ChildResult Host(const std::vector<std::string>& args) { return RunChild(kBoardHost, args, {}, std::chrono::seconds(30)); }

TEST(CommandModeTest, RunsTheLoaderAgainstFreshBoards) {
  TempDir work;
  // The last argument is the temporary directory, and prog.dms is looked for there once the host
  // and its command have ended.
  const ChildResult run = RunChild(kBoardHost, {"--firmware=5.6", "--", kRun, "prog", "-r", "-s", "-l8"}, {},
                                   std::chrono::seconds(30), work.path());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Firmware v5.6\n"), std::string::npos) << run.out;
  // The newline in the searched text ties the address to the start of a dump line.
  EXPECT_NE(ReadFile(work.File("prog.dms")).find("\n0001C000: 00000000"), std::string::npos);
}

// As a board's installation would, the command learns where the board's init
// code lies, unless the user chose an init code directory.
TEST(CommandModeTest, PointsTheCommandAtTheBoardsInitCodeUnlessOneIsChosen) {
  const ChildResult shipped = Host({"--", "/bin/sh", "-c", "echo \"$TK40912\""});
  // The expected path is made canonical because TK_INIT_DIR may be spelled with links or dots; the
  // newline is the one echo adds.
  EXPECT_EQ(shipped.out, std::filesystem::weakly_canonical(TK_INIT_DIR).string() + "\n") << shipped.err;
  const ChildResult chosen = RunChild(kBoardHost, {"--", "/bin/sh", "-c", "echo \"$TK40912|$RV20836\""},
                                      {{"RV20836", "/opt/rv"}}, std::chrono::seconds(30));
  // Nothing stands before the bar: with RV20836 given, TK40912 stays unset or empty, and the
  // user's own value passes through unchanged.
  EXPECT_EQ(chosen.out, "|/opt/rv\n");
}

TEST(CommandModeTest, ServesTheRequestedNumberOfBoards) {
  const ChildResult run = Host({"--boards=4", "--", kClient, "count"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "4\n");
}

TEST(CommandModeTest, ExitsWithTheCommandsExitCodeOrSignal) {
  EXPECT_EQ(Host({"--", "/bin/sh", "-c", "exit 7"}).exit_code, 7);
  // $$ is the shell's own process number, so the command itself dies of the signal. SIGTERM is 15,
  // which makes the expected code 143.
  EXPECT_EQ(Host({"--", "/bin/sh", "-c", "kill -TERM $$"}).exit_code, 128 + SIGTERM);
  const ChildResult missing = Host({"--", "/nonexistent/program"});
  EXPECT_EQ(missing.exit_code, 1);
  // A command could also end with 1 by itself, so the failed start must be told by a message as
  // well.
  EXPECT_FALSE(missing.err.empty());
}

TEST(CommandModeTest, DeviceDirectoryIsPrivateAndRemovedAfterwards) {
  // The modes are read by the command, while the host is still up. Once Host returns, the
  // directory should be gone and could not be examined.
  const ChildResult run =
      Host({"--", "/bin/sh", "-c", "echo \"$TK40912_DEVICE_DIR\"; stat -c %a \"$TK40912_DEVICE_DIR\"; "
                                   "stat -c %a \"$TK40912_DEVICE_DIR/tk40912pci00\""});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The first line is the directory's path; the rest holds the two modes, the directory's and then
  // the socket's.
  const auto newline = run.out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string directory = run.out.substr(0, newline);
  EXPECT_EQ(run.out.substr(newline + 1), "700\n600\n");
  EXPECT_FALSE(std::filesystem::exists(directory)) << directory;
}

TEST(CommandModeTest, DeviceGroupSharesDirectoryAndSockets) {
  // A process may give its files to its own effective group without being root, so this group
  // works for any user who runs the test.
  const group* own = getgrgid(getegid());
  ASSERT_NE(own, nullptr);
  const ChildResult run = RunChild(kBoardHost,
                                   {"--", "/bin/sh", "-c",
                                    "stat -c '%a %g' \"$TK40912_DEVICE_DIR\" \"$TK40912_DEVICE_DIR/tk40912pci00\""},
                                   {{"TK40912_DEVICE_GROUP", own->gr_name}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string gid = std::to_string(getegid());
  // Compared with the private case, 700 becomes 770 and 600 becomes 660: the group gains what the
  // owner has, and others still get nothing.
  EXPECT_EQ(run.out, "770 " + gid + "\n660 " + gid + "\n");

  const ChildResult unknown = RunChild(kBoardHost, {"--", "/bin/true"}, {{"TK40912_DEVICE_GROUP", "no-such-group-x"}});
  // /bin/true would end with 0, so the 1 comes from the host, which refuses the unknown group.
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("TK40912_DEVICE_GROUP"), std::string::npos);
}

// The command line's conventions as the process shows them: help and version
// on standard output with status 0, a usage error named on standard error
// with status 2, and a value given in either form.
struct CommandLineCase {
  std::vector<std::string> args;
  int exit_code;
  std::string out_contains;
  std::string err_contains;
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, ExitStatusAndStreams) {
  const CommandLineCase& c = GetParam();
  const ChildResult run = Host(c.args);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
  EXPECT_NE(run.out.find(c.out_contains), std::string::npos) << run.out;
  EXPECT_NE(run.err.find(c.err_contains), std::string::npos) << run.err;
  if (c.exit_code == 2) {
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Try 'tk40912sim --help'"), std::string::npos) << run.err;
  } else {
    EXPECT_EQ(run.err, "");
  }
}

// The variable is left for the child's shell to expand, since the host sets it for its command.
// Boards count from 0, so with two of them the last name is tk40912pci01.
const std::string kListDevices = "ls \"$TK40912_DEVICE_DIR\"";

// An option that needs a value takes the next word whatever it looks like. So "--boards --"
// complains of the value '--', and only a --boards at the very end lacks its argument.
INSTANTIATE_TEST_SUITE_P(
    Forms, CommandLineTest,
    ::testing::Values(CommandLineCase{{"--help"}, 0, "Usage: tk40912sim [OPTION(S)] -- COMMAND", ""},
                      CommandLineCase{{"--version"}, 0, "tk40912sim " TK_PROJECT_VERSION "\n", ""},
                      CommandLineCase{{"--boards", "2", "--", "/bin/sh", "-c", kListDevices}, 0, "tk40912pci01\n", ""},
                      CommandLineCase{{"--boards=2", "--", "/bin/sh", "-c", kListDevices}, 0, "tk40912pci01\n", ""},
                      CommandLineCase{{"--boards=0", "--", "/bin/true"}, 2, "", "invalid value '0' for --boards"},
                      CommandLineCase{{"--boards", "--", "/bin/true"}, 2, "", "invalid value '--' for --boards"},
                      CommandLineCase{{"--boards"}, 2, "", "option '--boards' requires an argument"},
                      CommandLineCase{{"--report=yes", "--", "/bin/true"}, 2, "", "'--report' doesn't allow"},
                      CommandLineCase{{"--bogus", "--", "/bin/true"}, 2, "", "unrecognized option '--bogus'"}));

// --serve with --ready-fd: "ready" on the descriptor once the devices are
// there; SIGTERM ends it cleanly and removes its sockets.
TEST(ServeModeTest, SignalsReadinessOnADescriptorAndEndsOnSigterm) {
  TempDir dir;
  const std::string devices = dir.File("devices");
  const std::string directoryOption = "--device-dir=" + devices;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The copy made by dup2 stays open across execl, so the host finds the pipe under the number
    // that --ready-fd names.
    dup2(fds[1], 5);
    execl(kBoardHost.c_str(), kBoardHost.c_str(), "--serve", "--ready-fd=5", directoryOption.c_str(), nullptr);
    // Reached only if execl fails. _exit ends the child without running the test program's exit
    // handlers or flushing its copied buffers.
    _exit(127);
  }
  // With the parent's write end closed, a host that dies early shows as a hang-up on the pipe, and
  // poll returns at once instead of waiting 20 seconds.
  close(fds[1]);
  pollfd ready{fds[0], POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 20000), 1);
  char text[16] = {};
  // Six bytes are "ready" and its newline. The zeroed buffer of 16 leaves a terminator for the
  // string comparison.
  EXPECT_EQ(read(fds[0], text, sizeof text), 6);
  EXPECT_STREQ(text, "ready\n");
  close(fds[0]);
  EXPECT_TRUE(std::filesystem::exists(devices + "/tk40912pci00"));
  const ChildResult count = RunChild(kClient, {"count"}, {{"TK40912_DEVICE_DIR", devices}});
  EXPECT_EQ(count.out, "1\n");

  kill(pid, SIGTERM);
  // The value -1 does not count as a normal exit, so a host that is still running after the loop
  // falls into the failure branch.
  int status = -1;
  // A generous bound: only a host that ignores SIGTERM reaches it.
  for (int i = 0; i < 6000 * tk::test::kWaitScale && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
  if (!WIFEXITED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the board host did not end on SIGTERM";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::exists(devices + "/tk40912pci00"));
}

TEST(ScatteredTransferTest, BlocksCrossScatteredPagesAndFewMapRegisters) {
  BoardHostProcess host;
  std::string error;
  ASSERT_TRUE(host.Start({"--scatter-pages=1", "--map-registers=8"}, error)) << error;
  const ChildResult run = host.Run(kClient, {"block-check", "0x40000"});  // 1 MiB
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "ok\n");
}

}  // namespace
}  // namespace tk::test
