// The host I/O service end to end: ARM example programs run by the real
// tk40912run on a real board host process, with their console, files,
// environment and commands served from the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_host_process.h"
#include "case_name.h"

namespace tk::test {
namespace {

// Runs the loader as a child process against a board host that the fixture starts afresh for each
// test, then compares exit code and output with fixed text. The cases are instantiated for the
// entries of kCores, so one test body covers the central core and two clusters. Most tests go
// through Run, which writes the input file, builds a shell command and merges the environments.
// The last two build their own command because they need other loader options. Because of -v, the
// loader's exit code is the program's result.
const std::string kExamples = TK_ARM_EXAMPLES_DIR;

struct Core {
  const char* what;
  const char* kind;  // the example's build: central or cluster
  std::vector<std::string> options;
};

const Core kCores[] = {{"central", "central", {}}, {"cluster 0", "cluster", {"-c0"}}, {"cluster 3", "cluster", {"-c3"}}};

class HostIo : public ::testing::TestWithParam<Core> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Start({}, error)) << error;
  }

  // The kind picks the build and the options pick the core, so cluster 0 and cluster 3 load the
  // same file: "hello" gives hello-cluster.abs for both and hello-central.abs for the central
  // core.
  std::string Program(const std::string& name) const {
    return kExamples + "/" + name + "-" + GetParam().kind + ".abs";
  }

  // tk40912run -q -v -t20000 [core] PROGRAM, in the work directory, with
  // `input` on its standard input.
  ChildResult Run(const std::string& name, std::map<std::string, std::string> env = {},
                  const std::string& input = "") {
    // Written even when `input` is empty, because the command below always redirects from it; the
    // program then meets end of file instead of the test's own standard input.
    WriteFile(work_.File("input.txt"), input);
    // The shell is there for the redirection; exec replaces it with the loader, so the exit code
    // and the time limit apply to the loader itself. The single quotes keep paths with spaces in
    // one piece.
    std::string command = "exec '" + kRun + "' -q -v -t20000";
    for (const auto& option : GetParam().options) command += " " + option;
    command += " '" + Program(name) + "' < input.txt";
    // The host's variables are stored last and so win over a variable of the same name passed by
    // the test; without them the loader would not be pointed at this board host.
    for (const auto& [key, value] : host_.Environment()) env[key] = value;
    ChildResult result = RunChild("/bin/sh", {"-c", command}, env, std::chrono::seconds(60), work_.path());
    EXPECT_FALSE(result.timed_out);
    return result;
  }

  BoardHostProcess host_;
  TempDir work_;
};

TEST_P(HostIo, HelloPrintsThroughTheConsole) {
  const ChildResult run = Run("hello");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err << host_.ErrorOutput();
  EXPECT_EQ(run.out, "hello\n");
  EXPECT_EQ(run.err, "");
}

TEST_P(HostIo, EchoCopiesStandardInput) {
  const std::string input = "first line\nsecond\n\nlast without end";
  const ChildResult run = Run("echo", {}, input);
  // The input has four lines, counting the empty one and the last one that has no line end, which
  // matches the result 4.
  EXPECT_EQ(run.exit_code, 4) << run.err << host_.ErrorOutput();
  EXPECT_EQ(run.out, input);
}

TEST_P(HostIo, CopyCopiesAHostFileByteForByte) {
  std::string bytes;
  // 7 and 256 share no factor, so the bytes run through all 256 values before they repeat, zero
  // and line ends included. 10007 is 4 * 2501 + 3, which leaves three bytes after the last whole
  // word.
  for (int i = 0; i < 10007; ++i) bytes += static_cast<char>((i * 7) % 256);  // not a multiple of 4
  WriteFile(work_.File("in.bin"), bytes);
  const ChildResult run = Run("copy", {{"COPY_FROM", "in.bin"}, {"COPY_TO", "out.bin"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err << host_.ErrorOutput();
  EXPECT_EQ(run.out, "copied 10007 bytes from in.bin to out.bin\n");
  EXPECT_EQ(ReadFile(work_.File("out.bin")), bytes);
}

TEST_P(HostIo, CopyReportsAMissingFile) {
  const ChildResult run = Run("copy", {{"COPY_FROM", "absent.txt"}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "cannot open absent.txt\n");
}

TEST_P(HostIo, EnvReadsTheHostsEnvironment) {
  const ChildResult set = Run("env", {{"GREETING", "good morning"}});
  EXPECT_EQ(set.exit_code, 0) << set.err << host_.ErrorOutput();
  EXPECT_EQ(set.out, "GREETING=good morning\n");
  // The same board host serves this second run, so a value left over from the first one would show
  // up here.
  const ChildResult unset = Run("env");
  EXPECT_EQ(unset.exit_code, 1);
  EXPECT_EQ(unset.out, "GREETING is not set\n");
}

TEST_P(HostIo, CommandRunsOnTheHostAndShowsItsStatus) {
  const ChildResult run = Run("command", {{"COMMAND", "echo from the host; exit 3"}});
  EXPECT_EQ(run.exit_code, 3) << run.err << host_.ErrorOutput();
  EXPECT_EQ(run.out, "from the host\nexit status 3\n");
}

TEST_P(HostIo, ReportGivesTheSameOutputAndFileAsOnTheHost) {
  const std::map<std::string, std::string> env = {{"REPORT_FILE", "r.txt"}, {"REPORT_AUTHOR", "the board"}};
  const ChildResult board = Run("report", env);
  EXPECT_EQ(board.exit_code, 0) << board.out << board.err << host_.ErrorOutput();
  // A directory of its own lets the native build write r.txt under the same name and environment
  // without touching the board's file.
  TempDir native_dir;
  const ChildResult native = RunChild(TK_REPORT_NATIVE, {}, env, std::chrono::seconds(30), native_dir.path());
  EXPECT_EQ(native.exit_code, 0);
  EXPECT_EQ(board.out, native.out);
  EXPECT_EQ(ReadFile(work_.File("r.txt")), ReadFile(native_dir.File("r.txt")));
  // Two empty files would pass the comparison above, so the content is checked as well.
  EXPECT_FALSE(ReadFile(work_.File("r.txt")).empty());
  EXPECT_NE(board.out.find("> line 5: 5 squared is 25\n"), std::string::npos) << board.out;
}

TEST_P(HostIo, TheResultLineFollowsTheProgramsOutput) {
  // Leaves out -q so that the result line is printed. Taking options[0] is enough while no entry
  // of kCores has more than one option.
  const std::string command = "exec '" + kRun + "' -v -t20000 " +
                              (GetParam().options.empty() ? std::string() : GetParam().options[0]) + " '" +
                              Program("hello") + "'";
  ChildResult run = RunChild("/bin/sh", {"-c", command}, host_.Environment(), std::chrono::seconds(60), work_.path());
  ASSERT_EQ(run.exit_code, 0) << run.out;
  const size_t hello = run.out.find("hello\n");
  const size_t result = run.out.find(" :: Core ");
  ASSERT_NE(hello, std::string::npos) << run.out;
  // npos is the largest size_t, so a missing result line would satisfy the EXPECT_LT below; this
  // check has to come first.
  ASSERT_NE(result, std::string::npos) << run.out;
  EXPECT_LT(hello, result);
}

TEST_P(HostIo, CallsWithRepliesAreAnsweredWhileTheLoaderWaitsAtTheBarrier) {
  // Built by hand because Run has no parameter for --sync.
  std::string command = "exec '" + kRun + "' -q -v -t20000 --sync=12";
  for (const auto& option : GetParam().options) command += " " + option;
  command += " '" + Program("env_sync") + "'";
  auto env = host_.Environment();
  env["GREETING"] = "hello there";
  const ChildResult run = RunChild("/bin/sh", {"-c", command}, env, std::chrono::seconds(60), work_.path());
  EXPECT_EQ(run.exit_code, 12) << run.out << run.err << host_.ErrorOutput();
  // The two lines are searched for separately, so their order in the output is left open.
  EXPECT_NE(run.out.find(" :: Barrier synchronization value: 11 = 0xB.\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("GREETING=hello there\n"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Cores, HostIo, ::testing::ValuesIn(kCores), tk::test::ByWhat());

}  // namespace
}  // namespace tk::test
