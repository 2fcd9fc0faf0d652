// A two-core run on a real board host, traced and profiled: an ARM program
// that reads a host file and computes (its hot function mix), and a VX
// program that makes remote calls, each through a loader of its own. The
// files are read back by an independent JSON parser, the summary is held
// against the run's own figures, the page is loaded in headless Chromium, and
// the profile must put the hot function first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "child_process.h"
#include "wait_scale.h"

namespace {

using tk::test::ReadFile;
using tk::test::RunChild;

constexpr int kVxLines = 20;  // remote_calls.s: LINES
constexpr const char* kVxLine = "line from VX\n";
constexpr std::size_t kInputBytes = 24000;
const std::chrono::milliseconds kRunLimit{120000 * tk::test::kWaitScale};

// Runs python3 with `script` (the file's path as argv[1]); its output.
std::string Python(const std::string& script, const std::string& file) {
  const tk::test::ChildResult result = RunChild("/usr/bin/python3", {"-c", script, file}, {}, kRunLimit);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return result.out;
}

class TracedRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new tk::test::TempDir;
    std::string input(kInputBytes, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 + 3);
    tk::test::WriteFile(dir_->File("input.bin"), input);
    // Both loaders skip the reset: the other one's program may run already.
    const std::string command = std::string(TK_RUN_PATH) + " -q -i -c0 -n0 " + TK_VX_PROGRAM + " & vx=$!; " +
                                TK_RUN_PATH + " -q -i -c0 " + TK_ARM_PROGRAM + "; arm=$?; wait $vx && exit $arm";
    run_ = new tk::test::ChildResult(RunChild(
        TK_BOARD_HOST_PATH, {"--trace=" + dir_->File("run.json"), "--profile=" + dir_->File("run.profile"), "--", "sh", "-c", command},
        {{"CHECKSUM_FILE", dir_->File("input.bin")}, {"CHECKSUM_ROUNDS", "3000"}}, kRunLimit, dir_->path()));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_FALSE(run_->timed_out);
    ASSERT_EQ(run_->exit_code, 0) << run_->out << run_->err;
  }
  static std::string Tool(const std::vector<std::string>& args) {
    const tk::test::ChildResult result = RunChild(TK_TRACE_TOOL_PATH, args, {}, kRunLimit);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  }

  static tk::test::TempDir* dir_;
  static tk::test::ChildResult* run_;
};

tk::test::TempDir* TracedRunTest::dir_ = nullptr;
tk::test::ChildResult* TracedRunTest::run_ = nullptr;

TEST_F(TracedRunTest, TheTraceIsJsonWithTheBoardsAndTheLoadersTracksAndEvents) {
  // Track names, then the event names of each track, as Python's own parser reads the file.
  const std::string listing = Python(R"(
import json, sys, collections
events = json.load(open(sys.argv[1]))["traceEvents"]
names = {(e["pid"], e["tid"]): e["args"]["name"] for e in events if e["name"] == "thread_name"}
seen = collections.defaultdict(set)
for e in events:
    if e["ph"] in ("X", "i"):
        seen[names.get((e["pid"], e["tid"]), "?")].add(e["name"])
for track in sorted(seen):
    print(track + ": " + ",".join(sorted(seen[track])))
)", dir_->File("run.json"));
  const auto has = [&](const std::string& track, const std::string& event) {
    const std::regex line("(^|\n)" + track + ": ([^\n]*,)?" + event + "(,|\n)");
    return std::regex_search(listing, line);
  };
  EXPECT_TRUE(has("board 0 core 0\\.-1 \\(ARM\\)", "program")) << listing;
  EXPECT_TRUE(has("board 0 core 0\\.-1 \\(ARM\\)", "wfe")) << listing;
  EXPECT_TRUE(has("board 0 core 0\\.0 \\(VX\\)", "program")) << listing;
  EXPECT_TRUE(has("board 0 DMA", "DMA to board")) << listing;
  EXPECT_TRUE(has("board 0 DMA", "DMA to host")) << listing;
  EXPECT_TRUE(has("board 0 device requests", "device write")) << listing;
  for (const char* step : {"open", "load", "start", "finish", "PL_LoadProgramFile", "PL_GetStatus", "load program"}) {
    EXPECT_TRUE(has("loader for core 0\\.-1: run sequence", step)) << step << "\n" << listing;
    EXPECT_TRUE(has("loader for core 0\\.0: run sequence", step)) << step << "\n" << listing;
  }
  for (const char* event : {"service pass", "service request", "PL_ReadMemBlock", "PL_WriteMemBlock"}) {
    EXPECT_TRUE(has("loader for core 0\\.-1: host I/O service", event)) << event << "\n" << listing;
  }
  // Only the two cores that ran have tracks with events.
  EXPECT_FALSE(std::regex_search(listing, std::regex("board 0 core (-1\\.-1|0\\.[123]|[123]\\.)"))) << listing;
}

TEST_F(TracedRunTest, EveryWaitOnACoreSaysWhatItWaitedForAndWhere) {
  // Per wait of a core: its track, kind, pc and what the kind tells.
  const std::string waits = Python(R"(
import json, sys
events = json.load(open(sys.argv[1]))["traceEvents"]
names = {(e["pid"], e["tid"]): e["args"]["name"] for e in events if e["name"] == "thread_name"}
detail = {"barrier": "offered", "host I/O reply": "service", "sleep": "asked_us", "wfe": "address"}
for e in events:
    track = names.get((e.get("pid"), e.get("tid")), "?")
    if e["ph"] == "X" and " core " in track and e["name"] in detail:
        args = e["args"]
        print("%s|%s|%s|%s" % (track, e["name"], "pc" if "pc" in args else "no pc", args.get(detail[e["name"]], "-")))
)", dir_->File("run.json"));
  EXPECT_EQ(waits.find("|no pc|"), std::string::npos) << waits;
  // The ARM program reads its file: it waits for read replies, named.
  EXPECT_NE(waits.find("board 0 core 0.-1 (ARM)|host I/O reply|pc|read\n"), std::string::npos) << waits;
  EXPECT_EQ(waits.find("|host I/O reply|pc|unknown\n"), std::string::npos) << waits;
}

TEST_F(TracedRunTest, TheSummaryHasTheRunsOwnFigures) {
  const std::string summary = Tool({"summary", dir_->File("run.json")});
  // The ARM program read the whole file in read requests, and said so.
  const std::string printed = "read " + std::to_string(kInputBytes) + " bytes, sum ";
  ASSERT_NE(run_->out.find(printed), std::string::npos) << run_->out;
  const std::size_t arm_line = run_->out.find('\n', run_->out.find(printed)) - run_->out.find(printed) + 1;
  EXPECT_NE(summary.find(std::to_string(kInputBytes) + " bytes to the program"), std::string::npos) << summary;
  EXPECT_TRUE(std::regex_search(summary, std::regex("  read: [0-9]+ requests?, " + std::to_string(kInputBytes) + " bytes\n")))
      << summary;
  // One console request per VX line and one for the ARM program's line.
  const std::size_t console_bytes = kVxLines * std::string(kVxLine).size() + arm_line;
  EXPECT_NE(summary.find("  console: " + std::to_string(kVxLines + 1) + " requests, " + std::to_string(console_bytes) +
                         " bytes\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("  open: 1 request, 0 bytes\n"), std::string::npos) << summary;
  EXPECT_TRUE(std::regex_search(summary, std::regex("board 0 core 0\\.-1 \\(ARM\\): 1 program, busy [0-9.]+ ms")))
      << summary;
  EXPECT_TRUE(std::regex_search(summary, std::regex("board 0 core 0\\.0 \\(VX\\): 1 program, busy")))
      << summary;
  // Each loader's phases on a line of its own, never one sum of both.
  EXPECT_NE(summary.find("\nloader for core 0.-1: phases: open "), std::string::npos) << summary;
  EXPECT_NE(summary.find("\nloader for core 0.0: phases: open "), std::string::npos) << summary;
  EXPECT_EQ(summary.find("\nphases:"), std::string::npos) << summary;
  // The ARM core's waits by kind, and its longest ones with what and where.
  EXPECT_TRUE(std::regex_search(summary, std::regex("\\(ARM\\): 1 program[^\n]*\n  waiting by kind: [^\n]*host I/O reply [0-9.]+ ms")))
      << summary;
  EXPECT_TRUE(std::regex_search(
      summary, std::regex("  longest wait: host I/O reply [0-9.]+ ms at [0-9.]+ ms, (open|read|close|fstat|getenv), pc 0x[0-9a-f]+ \\(tk_rpc_(call|wait)\\)\n")))
      << summary;
  // Services by name, never by number.
  EXPECT_FALSE(std::regex_search(summary, std::regex("console \\([0-9]+\\)"))) << summary;
  EXPECT_NE(summary.find("slowest host requests:\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find(", 0 dropped\n"), std::string::npos) << summary;
}

TEST_F(TracedRunTest, ThePageLoadsInHeadlessChromiumWithOneTrackPerCore) {
  Tool({"html", dir_->File("run.json"), "-o", dir_->File("run.html")});
  const std::string page = ReadFile(dir_->File("run.html"));
  // Self-contained: nothing to fetch.
  EXPECT_FALSE(std::regex_search(page, std::regex(R"((src|href)\s*=)"))) << "the page refers to another file";
  EXPECT_EQ(page.find("http://", page.find("xmlns=\"http://www.w3.org/2000/svg\"") + 40), std::string::npos);
  const tk::test::ChildResult browser =
      RunChild("/usr/bin/chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--dump-dom",
                                     "file://" + dir_->File("run.html")},
               {{"HOME", dir_->path()}}, kRunLimit);
  ASSERT_EQ(browser.exit_code, 0) << browser.err;
  const std::string& dom = browser.out;
  EXPECT_NE(dom.find("data-ready=\"yes\""), std::string::npos) << "the page's script did not complete";
  EXPECT_EQ(dom.find(" data-errors=\""), std::string::npos) << dom.substr(0, 2000);
  std::size_t core_tracks = 0;
  for (std::size_t at = dom.find("class=\"track core\""); at != std::string::npos;
       at = dom.find("class=\"track core\"", at + 1)) {
    ++core_tracks;
  }
  EXPECT_EQ(core_tracks, 2u);
  EXPECT_NE(dom.find("board 0 core 0.-1 (ARM)"), std::string::npos);
  EXPECT_NE(dom.find("board 0 core 0.0 (VX)"), std::string::npos);
}

TEST_F(TracedRunTest, TheProfilePutsTheHotFunctionFirstWithMostSamples) {
  const std::string profile = Tool({"profile", dir_->File("run.profile"), "--folded", dir_->File("run.folded")});
  // Each core: its heading, the column line, then its functions by samples.
  const std::regex arm(R"(board 0 core 0\.-1 \(ARM\): ([0-9]+) samples, [^\n]*checksum[^\n]*\n[^\n]*\n *([0-9.]+)% +([0-9]+)  (mix[^\n]*)\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(profile, match, arm)) << profile;
  EXPECT_GT(std::stod(match[2]), 50.0) << profile;
  EXPECT_GT(2 * std::stoul(match[3]), std::stoul(match[1])) << profile;
  const std::regex vx(R"(board 0 core 0\.0 \(VX\): [0-9]+ samples, [^\n]*remote_calls[^\n]*\n[^\n]*\n *[0-9.]+% +[0-9]+  spin_loop\n)");
  EXPECT_TRUE(std::regex_search(profile, vx)) << profile;
  const std::string folded = ReadFile(dir_->File("run.folded"));
  EXPECT_TRUE(std::regex_search(folded, std::regex("(^|\n)board_0_core_0\\.-1_\\(ARM\\);mix[^ ;\n]* [0-9]+\n"))) << folded;
  EXPECT_TRUE(std::regex_search(folded, std::regex("(^|\n)board_0_core_0\\.0_\\(VX\\);spin_loop [0-9]+\n"))) << folded;
}

}  // namespace

namespace {

TEST(TracedFaultTest, AFaultIsAMomentOnItsCoreWithCausePcAndFunction) {
  tk::test::TempDir dir;
  const tk::test::ChildResult run =
      RunChild(TK_BOARD_HOST_PATH, {"--trace=" + dir.File("fault.json"), "--", TK_RUN_PATH, "-q", TK_FAULT_PROGRAM}, {},
               kRunLimit, dir.path());
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  // The loader's own message names the pc; the timeline must agree with it.
  std::smatch pc;
  ASSERT_TRUE(std::regex_search(run.out, pc, std::regex("at pc 0x0*([0-9A-F]+) \\(main\\+"))) << run.out;
  std::string hex = pc[1];
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string events = Python(R"(
import json, sys
for e in json.load(open(sys.argv[1]))["traceEvents"]:
    if e["name"] == "fault":
        print(e["ph"], e["args"]["cause"], "%x" % e["args"]["pc"])
)", dir.File("fault.json"));
  EXPECT_EQ(events, "i undefined instruction " + hex + "\n");
  const tk::test::ChildResult summary = RunChild(TK_TRACE_TOOL_PATH, {"summary", dir.File("fault.json")}, {}, kRunLimit);
  EXPECT_NE(summary.out.find("board 0 core -1.-1 (ARM): 1 program, busy"), std::string::npos) << summary.out;
  EXPECT_TRUE(std::regex_search(
      summary.out, std::regex("board 0 core -1\\.-1 \\(ARM\\): fault at [0-9.]+ ms: undefined instruction at pc 0x" +
                              hex + " \\(main\\)\n")))
      << summary.out;

  // The load starts the core, so a fault can come before the load call
  // returns; the summary still names the function of the program loaded.
  Python(R"(
import json, sys
trace = json.load(open(sys.argv[1]))
call = next(e for e in trace["traceEvents"] if e["name"] == "PL_LoadProgramFile")
for e in trace["traceEvents"]:
    if e["name"] == "fault":
        e["ts"] = call["ts"] + call["dur"] / 2
json.dump(trace, open(sys.argv[1].replace("fault.json", "early.json"), "w"))
)", dir.File("fault.json"));
  const tk::test::ChildResult early = RunChild(TK_TRACE_TOOL_PATH, {"summary", dir.File("early.json")}, {}, kRunLimit);
  EXPECT_TRUE(std::regex_search(early.out, std::regex("fault at [0-9.]+ ms: undefined instruction at pc 0x" + hex +
                                                      " \\(main\\)\n")))
      << early.out;
}

}  // namespace

namespace {

TEST(TraceToolTest, BadInputGetsAClearErrorAndAnExitCode) {
  tk::test::TempDir dir;
  tk::test::WriteFile(dir.File("cut.json"), "{\"traceEvents\":[{\"name\":");
  tk::test::WriteFile(dir.File("broken.json"), "{\"traceEvents\":[{\"name\":\"a\"} {\"name\":\"b\"}]}");
  tk::test::WriteFile(dir.File("deep.json"), std::string(100000, '['));
  tk::test::WriteFile(dir.File("empty.json"), "{\"traceEvents\":[]}");
  tk::test::WriteFile(dir.File("none.profile"), "{\"rate_hz\":1000,\"cores\":[]}");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;  // in standard error
  };
  const Case cases[] = {
      {{"summary", dir.File("missing.json")}, 1, "cannot read"},
      // A writer killed mid-event: read up to there, with a warning.
      {{"summary", dir.File("cut.json")}, 0, "cut.json ends before its writer finished it"},
      {{"html", dir.File("cut.json"), "-o", dir.File("cut.html")}, 0, "ends before its writer finished it"},
      {{"summary", dir.File("broken.json")}, 1, "broken.json: expected , or ] at offset 29"},
      {{"summary", dir.File("deep.json")}, 1, "nesting too deep"},
      {{"html", dir.File("empty.json")}, 2, "html needs -o"},
      {{"profile", dir.File("empty.json")}, 1, "no cores array"},
      {{"profile", dir.File("none.profile"), "--program", dir.File("missing.abs")}, 1, "missing.abs"},
      {{"frob", dir.File("empty.json")}, 2, "unknown command 'frob'"},
      {{"summary"}, 2, "no file given"},
  };
  for (const Case& c : cases) {
    const tk::test::ChildResult result = RunChild(TK_TRACE_TOOL_PATH, c.args, {}, kRunLimit);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0] << " " << c.args.back();
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  // A trace without events is a run of nothing, told as such.
  const tk::test::ChildResult empty = RunChild(TK_TRACE_TOOL_PATH, {"summary", dir.File("empty.json")}, {}, kRunLimit);
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.out, "run: no events\n");
}

}  // namespace
