// tk40912launch against a real board host: a job of all 21 cores, the
// cores' lines after their places, one file per core, standard input to one
// core, the exit code of -v; a fault on one worker ends the job at once with
// its line; a spinning worker under a time-out and under Ctrl-C is named
// where it spins; refusals come before anything touches the board.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "board_host_process.h"
#include "case_name.h"
#include "eventually.h"

namespace tk::test {
namespace {

using namespace std::chrono_literals;

#if TK_HAVE_ARM_EXAMPLES

// Starts jobs with the launcher and checks the text it prints, its exit code and the files it
// leaves. LaunchTest gives each test a board host and a work directory of its own, and most tests
// go through Launch, which waits for the launcher to end. The interrupt test forks by hand, since
// it must signal the launcher while it runs. LaunchRefusals needs no board host and points the
// launcher at an empty directory instead. All of it is compiled only when TK_HAVE_ARM_EXAMPLES is
// set.
const std::string kLaunch = TK_LAUNCH_PATH;
const std::string kExamples = TK_EXAMPLES_DIR;
std::string Example(const std::string& name) { return kExamples + "/" + name; }

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Start({}, error)) << error;
  }
  // `limit` bounds the launcher process from outside and is separate from the job's own -t, so a
  // test that expects a time-out must leave `limit` the longer of the two.
  ChildResult Launch(const std::vector<std::string>& args, std::chrono::milliseconds limit = 60s) {
    return host_.Run(kLaunch, args, limit, work_.path());
  }
  BoardHostProcess host_;
  TempDir work_;
};

// How many lines of `text` are `line`.
int Count(const std::string& text, const std::string& line) {
  // Counts occurrences that do not overlap, wherever they stand, so callers add "\n" or a bracket
  // when the ends matter. In "hello\nhello\n" the text "hello\n" is found at 0 and at 6, and the
  // search from 12 ends with 2. `line` must not be empty, or the position would never advance.
  int count = 0;
  for (std::size_t at = 0; (at = text.find(line, at)) != std::string::npos; at += line.size()) ++count;
  return count;
}

TEST_F(LaunchTest, AJobOfAllTwentyOneCoresFinishes) {
  // The ranges multiply out: 4 clusters by 4 VX cores are 16, plus 4 cluster ARM cores and the
  // central core make 21.
  const ChildResult result = Launch({"0-3.0-3=" + Example("vx/hello.abs"), "0-3.-1=" + Example("arm/cluster_id-cluster.abs"),
                                     "-1.-1=" + Example("arm/return7-central.abs"), "-t60000"});
  // 0 although several programs return other values, because -v is not given.
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err << host_.ErrorOutput();
  for (int cluster = 0; cluster < 4; ++cluster) {
    for (int core = 0; core < 4; ++core) {
      const std::string place = std::to_string(cluster) + "." + std::to_string(core);
      EXPECT_EQ(Count(result.out, "[" + place + "] hello from VX\n"), 1) << place << "\n" << result.out;
      EXPECT_EQ(Count(result.out, place + " " + Example("vx/hello.abs") + ": finished, result 0 = 0x0\n"), 1);
    }
    const std::string arm = std::to_string(cluster) + ".-1";
    // Cluster 0 gives 105 and cluster 3 gives 405. The search text stops after the decimal number,
    // so the hexadecimal form is not compared.
    const unsigned id = 100 * (cluster + 1) + 5;  // what cluster_id returns on the cluster
    // "1.-1" is also the tail of the central core's "-1.-1"; the program path that follows keeps
    // the two lines apart.
    EXPECT_NE(result.out.find(arm + " " + Example("arm/cluster_id-cluster.abs") + ": finished, result " +
                              std::to_string(id)),
              std::string::npos)
        << result.out;
  }
  EXPECT_NE(result.out.find("-1.-1 " + Example("arm/return7-central.abs") + ": finished, result 7 = 0x7\n"),
            std::string::npos);
}

TEST_F(LaunchTest, ExitsWithTheFirstNonZeroResultInPlaceOrder) {
  const ChildResult result = Launch({"-v", "-q", "0.0=" + Example("vx/return7.abs"), "1.-1=" + Example("arm/cluster_id-cluster.abs")});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.exit_code, 7);
  // The same two programs with the parts swapped: the exit code changes from 7 to 205, which is
  // 100 * (1 + 1) + 5 for cluster 1, so it follows the order of the parts and not the size of the
  // results.
  const ChildResult cluster_first = Launch({"-v", "-q", "1.-1=" + Example("arm/cluster_id-cluster.abs"), "0.0=" + Example("vx/return7.abs")});
  EXPECT_EQ(cluster_first.exit_code, 205);
}

TEST_F(LaunchTest, StandardInputGoesToTheNamedCoreAndConsolesToFiles) {
  WriteFile(work_.File("input.txt"), "one\ntwo\n");
  const std::string out_dir = work_.File("out");
  // A shell is needed for the redirection. The paths are not quoted, so the work and examples
  // directories must have no spaces in their names.
  const std::string command = "exec " + kLaunch + " -q --output-dir=" + out_dir + " --stdin=2.-1 0-2.-1=" +
                              Example("arm/echo-cluster.abs") + " < " + work_.File("input.txt");
  const ChildResult result = host_.Run("/bin/sh", {"-c", command}, 60s, work_.path());
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ReadFile(out_dir + "/2.-1.txt"), "one\ntwo\n");
  // All three cores run the same echo program, so an empty file here shows that the input reached
  // cluster 2 alone.
  EXPECT_EQ(ReadFile(out_dir + "/0.-1.txt"), "");
  EXPECT_EQ(ReadFile(out_dir + "/1.-1.txt"), "");
}

// One worker faults while three spin for ever: the job ends at once with the
// faulting core's line, far before its time-out.
TEST_F(LaunchTest, AFaultOnOneWorkerEndsTheJobAtOnce) {
  const ChildResult result = Launch({"-t120000", "1-3.-1=" + Example("arm/forever-cluster.abs"),
                                     "0.-1=" + Example("arm/fault-cluster.abs")},
                                    90s);
  EXPECT_EQ(result.exit_code, 1);
  // Below both the 90 s limit of the process and the job's -t120000, so neither of them can be
  // what ended the job.
  EXPECT_LT(result.elapsed, 60s);
  EXPECT_NE(result.out.find(Example("arm/fault-cluster.abs") + " :: ERROR: Core 0.-1 stopped: undefined instruction at pc 0x"),
            std::string::npos)
      << result.out;
  // The offset and the source line belong to the built example: a change to fault.c or to how it
  // is compiled can move them, and this text must then change too.
  EXPECT_NE(result.out.find("(main+0x24, fault.c:6)"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("0.-1 " + Example("arm/fault-cluster.abs") + ": fault\n"), std::string::npos);
  EXPECT_EQ(Count(result.out, Example("arm/forever-cluster.abs") + ": stopped\n"), 3) << result.out;
}

TEST_F(LaunchTest, ATimeOutNamesWhereEachRunningCoreIs) {
  const std::string report = work_.File("job.json");
  // Cluster 0 finishes while clusters 1 and 2 spin, so the output must tell a finished core from
  // the running ones.
  const ChildResult result = Launch({"-t2000", "--report=" + report, "0.-1=" + Example("arm/return7-cluster.abs"),
                                     "1-2.-1=" + Example("arm/forever-cluster.abs")});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.out.find("ERROR: Timeout for job!\n"), std::string::npos) << result.out;
  for (const char* core : {"1.-1", "2.-1"}) {
    EXPECT_NE(result.out.find(Example("arm/forever-cluster.abs") + " :: Core " + core + " was running at pc 0x"),
              std::string::npos)
        << result.out;
  }
  EXPECT_EQ(Count(result.out, "(main"), 2) << result.out;
  EXPECT_NE(result.out.find("0.-1 " + Example("arm/return7-cluster.abs") + ": finished, result 7 = 0x7\n"),
            std::string::npos);
  const std::string json = ReadFile(report);
  // The job's outcome is spelled "timeout" and a core's "time-out", so the count of 2 below takes
  // in the two spinning cores and not the job.
  EXPECT_NE(json.find("\"outcome\": \"timeout\""), std::string::npos) << json;
  EXPECT_EQ(Count(json, "\"outcome\": \"time-out\""), 2) << json;
  EXPECT_EQ(Count(json, "\"wait\": \"running\", \"function\": \"main\""), 2) << json;
}

// Ctrl-C while the job runs gives the same picture as a time-out.
TEST_F(LaunchTest, AnInterruptNamesWhereEachRunningCoreIs) {
  const std::string out = work_.File("out.txt");
  // Everything the child needs is made before the fork.
  std::string part = "0-1.-1=" + std::string(TK_MISBEHAVE_DIR) + "/misbehave-cluster.abs";
  std::string devices = "TK40912_DEVICE_DIR=" + host_.directory();
  std::string launch = kLaunch, ends = "--", spin = "spin";
  // Both arrays point into the strings above, which must stay alive and unchanged until execve.
  // envp holds one variable, so the launcher inherits nothing else from the test's environment.
  char* argv[] = {launch.data(), part.data(), ends.data(), spin.data(), nullptr};
  char* envp[] = {devices.data(), nullptr};
  // Close-on-exec applies to fd itself but not to the copy dup2 makes, so the launcher keeps just
  // descriptor 1 open on the file.
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // _exit ends a failed child at once, without running the test process's exit handlers or
    // flushing its copied buffers a second time.
    if (::chdir(work_.path().c_str()) != 0 || ::dup2(fd, 1) != 1) ::_exit(127);
    ::execve(launch.c_str(), argv, envp);
    ::_exit(127);
  }
  ::close(fd);
  // Both programs spin once they have said so.
  EXPECT_TRUE(Eventually([&] { return Count(ReadFile(out), "] spinning\n") == 2; }));
  ::kill(pid, SIGINT);
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the launcher still runs and its pid once it has been
  // reaped, so this can be polled.
  const bool ended = Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  // The ASSERT below leaves the function, so a launcher that hangs has to be killed and reaped
  // before it.
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended);
  // A launcher killed by the signal itself would give 0 here, so 1 also shows that it caught the
  // interrupt and ended on its own.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string text = ReadFile(out);
  EXPECT_NE(text.find("ERROR: Job interrupted!\n"), std::string::npos) << text;
  EXPECT_EQ(Count(text, " was running at pc 0x"), 2) << text;
  EXPECT_EQ(Count(text, "(spin+"), 2) << text;
  EXPECT_EQ(Count(text, ": interrupted\n"), 2) << text;
}

// Refused before anything is written: the refusals come even with no board
// host at all, and a board host's board is never reset.
struct RefusalCase {
  // `parts` and `reason` may contain "EX/", which the test replaces with the examples directory.
  const char* what;
  std::vector<std::string> parts;
  std::string reason;  // on standard error after "tk40912launch: "
};

class LaunchRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LaunchRefusals, ComeBeforeTheBoardIsTouched) {
  const RefusalCase& c = GetParam();
  TempDir nowhere;
  std::vector<std::string> args = c.parts;
  std::string reason = c.reason;
  // Each pass searches from the start again, so the examples path must not contain "EX/" itself,
  // or the loop would not end. "EX/none.abs" becomes the examples directory followed by
  // "/none.abs".
  for (std::size_t at; (at = reason.find("EX/")) != std::string::npos;) reason.replace(at, 3, kExamples + "/");
  for (std::string& arg : args) {
    for (std::size_t at; (at = arg.find("EX/")) != std::string::npos;) arg.replace(at, 3, kExamples + "/");
  }
  // The device directory is empty, so a launcher that turned to the board first would fail for a
  // different reason than the one expected.
  const ChildResult result = RunChild(kLaunch, args, {{"TK40912_DEVICE_DIR", nowhere.path()}}, 30s, nowhere.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("tk40912launch: " + reason + "\n"), std::string::npos) << result.err;
  EXPECT_NE(result.out.find(":: ERROR: Failed load program into core"), std::string::npos) << result.out;
}

// In the second case the first part is valid and the second is not, so one bad part is enough to
// refuse the job. In the third the stack top 0x00060000 lies above the local memory's end
// 0x00040000.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchRefusals,
    ::testing::Values(
        RefusalCase{"VxProgramOnAnArmCore", {"0.-1=EX/vx/return7.abs"},
                    "a cluster's ARM core (0.-1) cannot run a VX program (e_machine 0xFA32)"},
        RefusalCase{"ArmProgramOnAVxCore", {"0.0-1=EX/vx/return7.abs", "1.3=EX/arm/return7-cluster.abs"},
                    "a VX core (1.3) cannot run an ARM program (e_machine 40)"},
        RefusalCase{"CentralProgramOnAClusterCore", {"2.-1=EX/arm/return7-central.abs"},
                    "the program is linked for the central core (its stack top 0x00060000 lies beyond a cluster ARM "
                    "core's local memory, which ends at 0x00040000); build it with tk40912cc --core=cluster to run "
                    "it on core 2.-1"},
        RefusalCase{"NoProgramFile", {"-1.-1=EX/none.abs"}, "cannot open EX/none.abs: No such file or directory"}),
    ::tk::test::ByWhat());

#endif

}  // namespace
}  // namespace tk::test
