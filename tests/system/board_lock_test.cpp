// Boards that jobs own: TK40912_BOARD chooses the board, --lock holds it.
// A second holder waits or fails naming the first, the system drops the hold
// of a holder that dies, and a loader without --lock behaves as before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "board_host_process.h"
#include "case_name.h"
#include "eventually.h"
#include "platform/board_lock.h"

namespace tk::test {
namespace {

using namespace std::chrono_literals;

const std::string kExamples = TK_EXAMPLES_DIR;
const std::string kLaunch = TK_LAUNCH_PATH;

#if TK_HAVE_ARM_EXAMPLES

class BoardLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Start({"--boards=2"}, error)) << error;
  }
  ChildResult Run(const std::string& program, std::vector<std::string> args,
                  std::map<std::string, std::string> env = {}, std::chrono::milliseconds limit = 60s) {
    env["TK40912_DEVICE_DIR"] = host_.directory();
    return RunChild(program, args, env, limit, work_.path());
  }
  // Holds board `number` from a child process of its own until it is killed.
  pid_t HoldInChild(std::uint32_t number) {
    ::setenv("TK40912_DEVICE_DIR", host_.directory().c_str(), 1);
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      std::string error;
      auto lock = platform::BoardLock::Take(number, false, nullptr, error);
      const char word = lock ? 'y' : 'n';
      (void)!::write(ready[1], &word, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char word = 'n';
    const bool told = ::read(ready[0], &word, 1) == 1;
    ::close(ready[0]);
    return told && word == 'y' ? pid : -1;
  }
  BoardHostProcess host_;
  TempDir work_;
};

TEST_F(BoardLockTest, TheBoardComesFromTheEnvironmentUnlessTheCommandLineNamesOne) {
  const std::string program = kExamples + "/arm/return7-cluster.abs";
  EXPECT_EQ(Run(kRun, {program, "-c0", "-q", "-v"}, {{"TK40912_BOARD", "1"}}).exit_code, 7);
  const ChildResult beyond = Run(kRun, {program, "-c0", "-q"}, {{"TK40912_BOARD", "2"}});
  EXPECT_EQ(beyond.out, "ERROR: Invalid board number!\n");
  EXPECT_EQ(beyond.exit_code, 1);
  EXPECT_EQ(Run(kRun, {program, "-c0", "-q", "-v", "-b1"}, {{"TK40912_BOARD", "2"}}).exit_code, 7);
  const ChildResult junk = Run(kRun, {program, "-c0", "-q"}, {{"TK40912_BOARD", "one"}});
  EXPECT_EQ(junk.err, "tk40912run: TK40912_BOARD=one is no board number\n");
  EXPECT_EQ(junk.exit_code, 1);
  const ChildResult launched = Run(kLaunch, {"-q", "-v", "0.-1=" + program}, {{"TK40912_BOARD", "2"}});
  EXPECT_EQ(launched.out, "ERROR: Invalid board number!\n") << launched.err;
}

// A held board: a loader that fails names the holder; one that waits runs
// once the holder has died, whatever killed it; another board is free.
TEST_F(BoardLockTest, ASecondHolderFailsOrWaitsAndADeadHolderLetsGo) {
  const std::string program = kExamples + "/arm/return7-cluster.abs";
  pid_t holder = HoldInChild(0);
  ASSERT_GT(holder, 0);
  const std::string held = "board 0 is held by process " + std::to_string(holder) + " (";
  const ChildResult failed = Run(kRun, {program, "-c0", "-q", "--lock=fail"});
  EXPECT_EQ(failed.out, "ERROR: Failed lock board 0!\n");
  EXPECT_EQ(failed.err.rfind("tk40912run: " + held, 0), 0u) << failed.err;
  EXPECT_EQ(failed.exit_code, 1);
  const ChildResult launch_failed = Run(kLaunch, {"-q", "0.-1=" + program}, {{"TK40912_LOCK", "fail"}});
  EXPECT_EQ(launch_failed.out, "ERROR: Failed lock board 0!\n");
  EXPECT_EQ(launch_failed.err.rfind("tk40912launch: " + held, 0), 0u) << launch_failed.err;
  // Board 1 is free; without a lock board 0 is used as before.
  EXPECT_EQ(Run(kRun, {program, "-c0", "-q", "-v", "-b1", "--lock=fail"}).exit_code, 7);
  EXPECT_EQ(Run(kRun, {program, "-c0", "-q", "-v"}).exit_code, 7);
  // A waiting loader says whom it waits for, and runs once the holder is gone.
  auto waiting = std::async(std::launch::async, [&] { return Run(kRun, {program, "-c0", "-q", "-v", "--lock"}); });
  EXPECT_EQ(waiting.wait_for(500ms), std::future_status::timeout);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  const ChildResult ran = waiting.get();
  EXPECT_EQ(ran.exit_code, 7) << ran.out << ran.err;
  EXPECT_EQ(ran.err.rfind("tk40912run: waiting: " + held, 0), 0u) << ran.err;
}

#endif

}  // namespace
}  // namespace tk::test
