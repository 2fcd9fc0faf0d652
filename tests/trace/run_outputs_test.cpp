// The outputs of a run as the real programs write them, against a real
// board host: a timeline or a report that cannot be written is told and
// fails the run; a program path that is not UTF-8 gives files that a JSON
// reader accepts and that still name the program; a board host killed while
// it records leaves a timeline that tk40912trace reads up to its last whole
// event, and a loaders' directory that the next board host removes.
#include <gtest/gtest.h>
#include <dirent.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "wait_scale.h"

namespace {

using tk::test::ChildResult;
using tk::test::ReadFile;
using tk::test::RunChild;

const std::chrono::milliseconds kRunLimit{120000 * tk::test::kWaitScale};
constexpr const char* kHelloLine = "hello";

struct OutputCase {
  const char* what;
  std::vector<std::string> args;  // of the board host; DIR is the test's directory
  int exit_code;
  std::string message;  // on standard error
  std::string report;   // in DIR/r.json when not empty
};

class OutputFailures : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputFailures, AreToldAndFailTheRun) {
  const OutputCase& c = GetParam();
  tk::test::TempDir dir;
  std::vector<std::string> args;
  for (std::string arg : c.args) {
    if (const std::size_t at = arg.find("DIR"); at != std::string::npos) arg.replace(at, 3, dir.path());
    args.push_back(arg);
  }
  std::string message = c.message;
  if (const std::size_t at = message.find("DIR"); at != std::string::npos) message.replace(at, 3, dir.path());
  const ChildResult result = RunChild(TK_BOARD_HOST_PATH, args, {}, kRunLimit, dir.path());
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
  EXPECT_NE(result.err.find(message + "\n"), std::string::npos) << result.err;
  // The run itself took place.
  if (args.back().find("hello") != std::string::npos) {
    EXPECT_NE(result.out.find(kHelloLine), std::string::npos) << result.out;
  }
  if (!c.report.empty()) {
    EXPECT_NE(ReadFile(dir.File("r.json")).find(c.report), std::string::npos) << ReadFile(dir.File("r.json"));
  }
}

const std::string kFull = "No space left on device";

INSTANTIATE_TEST_SUITE_P(
    Table, OutputFailures,
    ::testing::Values(
        OutputCase{"BoardHostTimelineOnAFullDisk", {"--trace=/dev/full", "--", TK_RUN_PATH, "-q", TK_HELLO_PROGRAM}, 1,
                   "tk40912sim: cannot write the trace file /dev/full: " + kFull, ""},
        OutputCase{"BoardHostKeepsAFailedCommandsCode", {"--trace=/dev/full", "--", "sh", "-c", "exit 3"}, 3,
                   "tk40912sim: cannot write the trace file /dev/full: " + kFull, ""},
        OutputCase{"LoaderTimelineOnAFullDisk", {"--", TK_RUN_PATH, "-q", "--trace=/dev/full", TK_HELLO_PROGRAM}, 1,
                   "tk40912run: cannot write the trace file /dev/full: " + kFull, ""},
        OutputCase{"LoaderTimelineThatCannotBeMade",
                   {"--", TK_RUN_PATH, "-q", "--trace=DIR/missing/t.json", TK_HELLO_PROGRAM}, 1,
                   "tk40912run: cannot write the trace file DIR/missing/t.json", ""},
        OutputCase{"LoaderReportOnAFullDisk", {"--", TK_RUN_PATH, "-q", "--report=/dev/full", TK_HELLO_PROGRAM}, 1,
                   "tk40912run: cannot write the report /dev/full: " + kFull, ""},
        OutputCase{"LoaderReportInAMissingDirectory",
                   {"--", TK_RUN_PATH, "-q", "--report=DIR/missing/r.json", TK_HELLO_PROGRAM}, 1,
                   "tk40912run: cannot write the report DIR/missing/r.json: No such file or directory", ""},
        // The report is written after the timeline, with the code the loader exits with.
        OutputCase{"LoaderReportHoldsTheCodeOfALostTimeline",
                   {"--", TK_RUN_PATH, "-q", "--trace=/dev/full", "--report=DIR/r.json", TK_HELLO_PROGRAM}, 1,
                   "tk40912run: cannot write the trace file /dev/full: " + kFull, "\"exit_code\": 1,"},
        // With -v the exit code is the program's result, which stays.
        OutputCase{"LoaderKeepsTheProgramsResult",
                   {"--", TK_RUN_PATH, "-q", "-v", "--report=/dev/full", TK_RETURN7_PROGRAM}, 7,
                   "tk40912run: cannot write the report /dev/full: " + kFull, ""},
        OutputCase{"LauncherTimelineOnAFullDisk",
                   {"--", TK_LAUNCH_PATH, "-q", "--trace=/dev/full", "--report=DIR/r.json",
                    std::string("-1.-1=") + TK_HELLO_PROGRAM},
                   1, "tk40912launch: cannot write the trace file /dev/full: " + kFull, "\"exit_code\": 1,"},
        OutputCase{"LauncherReportOnAFullDisk",
                   {"--", TK_LAUNCH_PATH, "-q", "--report=/dev/full", std::string("-1.-1=") + TK_HELLO_PROGRAM}, 1,
                   "tk40912launch: cannot write the report /dev/full: " + kFull, ""}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.what); });

// Python's own JSON reader, strict about control characters and reading the
// file as UTF-8 whatever the locale: what `expression` gives of its value
// `v`, as ASCII.
std::string ReadWithPython(const std::string& file, const std::string& expression) {
  const ChildResult python = RunChild(
      "/usr/bin/python3",
      {"-c", "import json, sys\nv = json.load(open(sys.argv[1], encoding='utf-8'))\nprint(ascii(" + expression + "))",
       file},
      {}, kRunLimit);
  EXPECT_EQ(python.exit_code, 0) << python.err;
  return python.out;
}

// A Latin-1 letter, a control character and a byte never in UTF-8.
const std::string kOddName = "pr\xE9g\x01\xFF.abs";
const std::string kOddNameRead = "pr\\xe9g\\x01\\xff.abs";  // as Python's ascii() shows it

TEST(ProgramPathTest, BytesThatAreNotUtf8GiveAReportAndATimelineJsonReadersAcceptThatStillNameTheProgram) {
  tk::test::TempDir dir;
  tk::test::WriteFile(dir.File(kOddName), ReadFile(TK_FAULT_PROGRAM));
  const ChildResult run = RunChild(TK_BOARD_HOST_PATH,
                                   {"--trace=" + dir.File("t.json"), "--", TK_RUN_PATH, "-q",
                                    "--report=" + dir.File("r.json"), "./" + kOddName},
                                   {}, kRunLimit, dir.path());
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;  // the program faults
  EXPECT_EQ(ReadWithPython(dir.File("r.json"), "v['program']"), "'./" + kOddNameRead + "'\n");
  EXPECT_EQ(ReadWithPython(dir.File("t.json"),
                           "[e['args']['path'] for e in v['traceEvents'] if e['name'] == 'load program']"),
            "['" + dir.path() + "/./" + kOddNameRead + "']\n");
  // Read back by tk40912trace, the path opens the program: its fault is in main.
  const ChildResult summary = RunChild(TK_TRACE_TOOL_PATH, {"summary", dir.File("t.json")}, {}, kRunLimit);
  EXPECT_EQ(summary.exit_code, 0) << summary.err;
  EXPECT_NE(summary.out.find("undefined instruction at pc 0x"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find(" (main)\n"), std::string::npos) << summary.out;
}

TEST(ProgramPathTest, BytesThatAreNotUtf8GiveAProfileJsonReadersAcceptThatStillNamesTheProgram) {
  tk::test::TempDir dir;
  tk::test::WriteFile(dir.File(kOddName), ReadFile(TK_ARM_PROGRAM));
  tk::test::WriteFile(dir.File("input.bin"), std::string(4096, 'x'));
  // Long enough a computation for the sampler to see the core.
  const ChildResult run = RunChild(
      TK_BOARD_HOST_PATH,
      {"--profile=" + dir.File("t.profile"), "--", TK_RUN_PATH, "-q", "-c0", "./" + kOddName},
      {{"CHECKSUM_FILE", dir.File("input.bin")}, {"CHECKSUM_ROUNDS", "3000"}}, kRunLimit, dir.path());
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ReadWithPython(dir.File("t.profile"), "[c['program'] for c in v['cores'] if c['program']]"),
            "['" + dir.path() + "/./" + kOddNameRead + "']\n");
  // tk40912trace opens the program by that path and names its hot function.
  const ChildResult profile = RunChild(
      TK_TRACE_TOOL_PATH, {"profile", dir.File("t.profile"), "--folded", dir.File("t.folded")}, {}, kRunLimit);
  EXPECT_EQ(profile.exit_code, 0) << profile.err;
  EXPECT_EQ(profile.err.find("shown as addresses"), std::string::npos) << profile.err;
  EXPECT_NE(profile.out.find("  mix"), std::string::npos) << profile.out;
}

std::vector<std::string> LoaderDirectories(const std::string& parent) {
  std::vector<std::string> found;
  if (DIR* listing = opendir(parent.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      if (std::string(entry->d_name).rfind("tk40912-loaders-", 0) == 0) found.push_back(entry->d_name);
    }
    closedir(listing);
  }
  return found;
}

TEST(KilledBoardHostTest, ItsTimelineIsReadUpToItsLastWholeEventAndTheNextHostRemovesItsLoadersDirectory) {
  tk::test::TempDir dir;
  const std::string tmp = dir.File("tmp");
  ASSERT_EQ(RunChild("/bin/mkdir", {tmp}).exit_code, 0);
  // The command kills its board host once the loader is done and the
  // board host's file holds the load's transfer (bounded: 20 s), while the
  // board host still records.
  const std::string wait_for_transfer =
      "n=0; until grep -q '\"DMA to board\"' k.json || [ $n -ge 2000 ]; do n=$((n+1)); sleep 0.01; done; ";
  const ChildResult killed = RunChild(
      TK_BOARD_HOST_PATH,
      {"--trace=" + dir.File("k.json"), "--", "sh", "-c",
       std::string(TK_RUN_PATH) + " -q " + TK_HELLO_PROGRAM + " && " + wait_for_transfer + "kill -KILL $PPID"},
      {{"TMPDIR", tmp}}, kRunLimit, dir.path());
  ASSERT_FALSE(killed.timed_out);
  EXPECT_EQ(killed.exit_code, -1) << killed.out << killed.err;
  EXPECT_NE(killed.out.find(kHelloLine), std::string::npos) << killed.out;
  EXPECT_EQ(LoaderDirectories(tmp).size(), 1u);

  const std::string trace = ReadFile(dir.File("k.json"));
  ASSERT_EQ(trace.find("]}"), std::string::npos) << "the timeline was finished";
  const ChildResult summary = RunChild(TK_TRACE_TOOL_PATH, {"summary", dir.File("k.json")}, {}, kRunLimit);
  EXPECT_EQ(summary.exit_code, 0) << summary.err;
  EXPECT_NE(summary.err.find("tk40912trace: warning: " + dir.File("k.json") +
                             " ends before its writer finished it; read up to its last whole event"),
            std::string::npos)
      << summary.err;
  // The board's events up to the kill: the loader's reset of the board moved bytes to it.
  EXPECT_NE(summary.out.find("run: "), std::string::npos) << summary.out;
  EXPECT_EQ(summary.out.find("run: no events"), std::string::npos) << summary.out;
  EXPECT_EQ(summary.out.find("bytes to the board: 0 "), std::string::npos) << summary.out;

  const ChildResult next = RunChild(
      TK_BOARD_HOST_PATH, {"--trace=" + dir.File("n.json"), "--", TK_RUN_PATH, "-q", TK_HELLO_PROGRAM},
      {{"TMPDIR", tmp}}, kRunLimit, dir.path());
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_TRUE(LoaderDirectories(tmp).empty());
}

}  // namespace
