// Programs that go wrong on the simulated board, each way told by the loader
// with its cause, function and line: a NULL pointer read or written, abort()
// and a failed assert, a stack that overflows, a jump into memory nothing
// wrote; a program that spins past its time-out (also before a barrier) is
// named where it spins; a reset by another client ends the run that it cut.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "board_host_process.h"
#include "case_name.h"
#include "eventually.h"

namespace tk::test {
namespace {

using namespace std::chrono_literals;

#if TK_HAVE_ARM_EXAMPLES

const std::string kProgramDir = TK_MISBEHAVE_DIR;
const std::string kSource = TK_MISBEHAVE_SOURCE;

std::string Program(const char* core) { return kProgramDir + "/misbehave-" + std::string(core) + ".abs"; }

// The line of the program's source that carries `marker` in its comment.
unsigned LineOf(const std::string& marker) {
  std::ifstream source(kSource);
  std::string text;
  for (unsigned line = 1; std::getline(source, text); ++line) {
    if (text.find(marker) != std::string::npos) return line;
  }
  ADD_FAILURE() << "no line marked '" << marker << "' in " << kSource;
  return 0;
}

// "(FUNCTION+0x..., misbehave.c:LINE)": the place of a pc, as a pattern.
std::string Place(const std::string& function, const std::string& marker) {
  return "\\(" + function + "(\\+0x[0-9a-f]+)?, misbehave\\.c:" + std::to_string(LineOf(marker)) + "\\)";
}

class MisbehavingProgramTest : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& options = {}) {
    std::string error;
    ASSERT_TRUE(host_.Start(options, error)) << error;
  }
  ChildResult Run(const std::string& program, std::vector<std::string> options, const std::vector<std::string>& args,
                  std::chrono::milliseconds limit = 60s) {
    options.insert(options.begin(), program);
    options.push_back("--");
    options.insert(options.end(), args.begin(), args.end());
    return host_.Run(kRun, options, limit, work_.path());
  }
  BoardHostProcess host_;
  TempDir work_;
};

struct FaultCase {
  const char* what;
  const char* core;      // "cluster" (run on core 0.-1) or "central"
  const char* argument;  // how the program goes wrong
  std::string line;      // the ERROR line after "PROG :: ERROR: ", a pattern
  std::string output = "";  // what the program prints after "before", a pattern
};

class ProgramStops : public MisbehavingProgramTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ProgramStops, WithItsCauseFunctionAndLine) {
  const FaultCase& c = GetParam();
  Start();
  const std::string program = Program(c.core);
  std::vector<std::string> options = {"-q", "-t60000"};
  if (std::string(c.core) == "cluster") options.push_back("-c0");
  const ChildResult result = Run(program, options, {c.argument}, 30s);
  const std::regex expected("before\n" + c.output + std::regex_replace(program, std::regex(R"([.+])"), "\\$&") +
                            " :: ERROR: " + c.line + "\n");
  EXPECT_TRUE(std::regex_match(result.out, expected)) << result.out << "\nexpected: " << c.line << "\n"
                                                       << host_.ErrorOutput();
  EXPECT_EQ(result.exit_code, 1);
  // The board host serves the next loader at once.
  options = {"-q", "-v", "-t60000"};
  if (std::string(c.core) == "cluster") options.push_back("-c1");
  const ChildResult next = Run(program, options, {"none"}, 30s);
  EXPECT_EQ(next.out, "before\nafter\n") << next.err;
  EXPECT_EQ(next.exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramStops,
    ::testing::Values(
        FaultCase{"NullRead", "cluster", "null-read",
                  "Core 0\\.-1 stopped: NULL pointer read 0x00000004 at pc 0x[0-9A-F]{8} " +
                      Place("main", "the NULL read's line")},
        FaultCase{"NullWriteToAStructMember", "cluster", "null-write",
                  "Core 0\\.-1 stopped: NULL pointer write 0x00000004 at pc 0x[0-9A-F]{8} " +
                      Place("main", "the NULL write's line")},
        FaultCase{"NullReadOnTheCentralCore", "central", "null-read",
                  "Core -1\\.-1 stopped: NULL pointer read 0x00000004 at pc 0x[0-9A-F]{8} " +
                      Place("main", "the NULL read's line")},
        FaultCase{"Abort", "cluster", "abort",
                  "Core 0\\.-1 stopped: abort at pc 0x[0-9A-F]{8} " + Place("main", "the abort's line")},
        // The assert's message first, as newlib words it.
        FaultCase{"FailedAssert", "cluster", "assert",
                  "Core 0\\.-1 stopped: abort at pc 0x[0-9A-F]{8} " + Place("main", "the assert's line"),
                  "assertion \"argc == 7\" failed: file \"[^\"]*misbehave\\.c\", line " +
                      std::to_string(LineOf("the assert's line")) + ", function: main\n"},
        // The first frame that reaches into the band below the stack; nothing below it is written.
        FaultCase{"StackOverflow", "cluster", "recurse",
                  "Core 0\\.-1 stopped: stack overflow 0x[0-9A-F]{8} at pc 0x[0-9A-F]{8} \\(recurse[^)]*\\)"},
        FaultCase{"JumpIntoMemoryNeverWritten", "cluster", "jump-unwritten",
                  "Core 0\\.-1 stopped: instruction fetch from memory never written at pc 0x00100000, called from "
                  "0x[0-9A-F]{8} " + Place("jump", "the jump's line")},
        FaultCase{"JumpIntoAZeroedBss", "cluster", "jump-bss",
                  "Core 0\\.-1 stopped: instruction fetch from memory never written at pc 0x[0-9A-F]{8} "
                  "\\(zeroed\\+0x8000\\), called from 0x[0-9A-F]{8} " + Place("jump", "the jump's line")},
        // 64 KiB of data that decodes as conditional instructions runs through
        // to the zero word at its end, translated in bounded blocks.
        FaultCase{"JumpIntoALongRunOfConditionalInstructions", "cluster", "jump-conditionals",
                  "Core 0\\.-1 stopped: instruction fetch from memory never written at pc 0x[0-9A-F]{8} "
                  "\\(conditionals\\+0xfffc\\), called from 0x[0-9A-F]{8} " + Place("jump", "the jump's line")},
        FaultCase{"JumpIntoSharedMemory", "cluster", "jump-shared",
                  "Core 0\\.-1 stopped: instruction fetch from memory never written at pc 0x01800000, called from "
                  "0x[0-9A-F]{8} " + Place("jump", "the jump's line")}),
    ::tk::test::ByWhat());

TEST_F(MisbehavingProgramTest, WithoutTheNullGuardANullWriteGoesThrough) {
  Start({"--no-null-guard"});
  const ChildResult result = Run(Program("cluster"), {"-q", "-v", "-c0", "-t60000"}, {"null-write"}, 30s);
  EXPECT_EQ(result.out, "before\n") << host_.ErrorOutput();
  EXPECT_EQ(result.exit_code, 0);
}

// A time-out names the function and line where the core spins, also when
// the program never reaches the barrier that the run waits for; the run
// report holds the same.
TEST_F(MisbehavingProgramTest, ATimeOutSaysWhereTheCoreIs) {
  Start();
  const std::string program = Program("cluster");
  const std::string report = work_.File("run.json");
  for (const bool barrier : {false, true}) {
    SCOPED_TRACE(barrier ? "before the barrier" : "without a barrier");
    std::vector<std::string> options = {"-q", "-c3", "-t2000", "--report=" + report};
    if (barrier) options.push_back("--sync=7");
    const ChildResult result = Run(program, options, {"spin"}, 60s);
    const std::regex expected("before\nspinning\n.* :: ERROR: Timeout for program!\n.* :: Core 3\\.-1 was running at pc "
                              "0x[0-9A-F]{8} " + Place("spin", "the spinning line") + "\n");
    EXPECT_TRUE(std::regex_match(result.out, expected)) << result.out;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_GE(result.elapsed, 2000ms);
    const std::string json = ReadFile(report);
    EXPECT_NE(json.find("\"outcome\": \"timeout\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"wait\": \"running\", \"function\": \"spin\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"line\": " + std::to_string(LineOf("the spinning line"))), std::string::npos) << json;
  }
}

// A program that waits at its barrier when the time runs out is told as
// waiting for the host there.
TEST_F(MisbehavingProgramTest, ATimeOutOfAProgramAtItsBarrierSaysSo) {
  Start();
  const ChildResult result = Run(Program("cluster"), {"-q", "-c1", "-t1000"}, {"sync"}, 60s);
  EXPECT_NE(result.out.find(":: Core 1.-1 was waiting for the host at a barrier at pc 0x"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("(tk_board_sync_array"), std::string::npos) << result.out;
  EXPECT_EQ(result.exit_code, 1);
}

// Another client resets the board under a running program: its loader says
// so and never reports the other job's program as its own.
TEST_F(MisbehavingProgramTest, AResetByAnotherClientEndsTheRunItCut) {
  Start();
  const std::string program = Program("cluster");
  auto first = std::async(std::launch::async, [&] { return Run(program, {"-q", "-v", "-c0", "-t60000"}, {"spin"}, 90s); });
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(work_.File("spinning")); }));
  // The second job resets the board and runs on the same core.
  const ChildResult second = Run(program, {"-q", "-v", "-c0", "-t60000"}, {"none"}, 30s);
  EXPECT_EQ(second.exit_code, 0) << second.out;
  const ChildResult cut = first.get();
  // Its own lines, then the reason; never the other job's "after" or result.
  const std::string reason = program + " :: ERROR: The board was reset by another client!\n";
  EXPECT_EQ(cut.out.rfind("before\n", 0), 0u) << cut.out;
  ASSERT_GE(cut.out.size(), reason.size()) << cut.out;
  EXPECT_EQ(cut.out.substr(cut.out.size() - reason.size()), reason) << cut.out;
  EXPECT_EQ(cut.out.find("after"), std::string::npos) << cut.out;
  EXPECT_EQ(cut.exit_code, 1);
}

#endif

}  // namespace
}  // namespace tk::test
