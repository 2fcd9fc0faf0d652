// Programs that really run on the simulated board: the real tk40912run loads
// an example program built with the board SDK into a core of a real board
// host, starts it, meets it at a barrier, waits for it and reports its result.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "board_host_process.h"
#include "case_name.h"

namespace tk::test {
namespace {

using namespace std::chrono_literals;

const std::string kExamples = TK_EXAMPLES_DIR;

std::string Example(const std::string& name) { return kExamples + "/" + name; }

class ProgramRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Start({}, error)) << error;
  }
  ChildResult Run(const std::string& program, std::vector<std::string> options,
                  std::chrono::milliseconds limit = 30s) {
    options.insert(options.begin(), Example(program));
    return host_.Run(kRun, options, limit, work_.path());
  }
  BoardHostProcess host_;
  TempDir work_;
};

struct RunCase {
  const char* what;
  const char* program;
  std::vector<std::string> options;
  int exit_code;
  std::string output;  // the whole standard output after the file name is put in
};

class ProgramRuns : public ProgramRunTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(ProgramRuns, ReportTheResultAndExitCode) {
  const RunCase& run = GetParam();
  std::vector<std::string> options = run.options;
  options.push_back("-t10000");
  const ChildResult result = Run(run.program, options);
  std::string expected = run.output;
  for (std::size_t at; (at = expected.find("PROG")) != std::string::npos;) expected.replace(at, 4, Example(run.program));
  EXPECT_EQ(result.out, expected) << result.err << host_.ErrorOutput();
  EXPECT_EQ(result.exit_code, run.exit_code) << result.out;
}

const std::string kBanner = "Batch loader for TK409.12 v1.0 (c) TK409.12 host software developers\nFirmware v1.4\n";

const std::string kShapesPrinted =
    "census opened\nsquare 4\nrectangle 9\nrectangle 12\nsquare 25\ncensus closed: 4 shapes\n";

// The ARM programs are there when the board SDK is built (TK_BOARD_SDK).
#if TK_HAVE_ARM_EXAMPLES
INSTANTIATE_TEST_SUITE_P(
    Arm, ProgramRuns,
    ::testing::Values(
        RunCase{"CentralReturnsSeven", "arm/return7-central.abs", {"-v"}, 7,
                kBanner + "Start user program on core -1.-1...\nPROG :: Core -1.-1 return 7 = 0x7.\n"},
        RunCase{"Cluster0ReturnsSeven", "arm/return7-cluster.abs", {"-v", "-c0"}, 7,
                kBanner + "Start user program on core 0.-1...\nPROG :: Core 0.-1 return 7 = 0x7.\n"},
        RunCase{"Cluster3KnowsItsCluster", "arm/cluster_id-cluster.abs", {"-c3"}, 0,
                kBanner + "Start user program on core 3.-1...\nPROG :: Core 3.-1 return 405 = 0x195.\n"},
        // C++: the global object's destructor prints after main returned and
        // before the end is reported.
        RunCase{"CxxOnTheCentralCore", "arm/shapes-central.abs", {}, 0,
                kBanner + "Start user program on core -1.-1...\n" + kShapesPrinted +
                    "PROG :: Core -1.-1 return 4 = 0x4.\n"},
        RunCase{"CxxOnCluster2", "arm/shapes-cluster.abs", {"-c2", "-v"}, 4,
                kBanner + "Start user program on core 2.-1...\n" + kShapesPrinted +
                    "PROG :: Core 2.-1 return 4 = 0x4.\n"},
        RunCase{"AllOnesIsReportedUnsigned", "arm/allones-central.abs", {}, 0,
                kBanner + "Start user program on core -1.-1...\nPROG :: Core -1.-1 return 4294967295 = 0xFFFFFFFF.\n"},
        // The exit code is the value's low 8 bits: that is what a process can return.
        RunCase{"AllOnesAsExitCode", "arm/allones-cluster.abs", {"-v", "-q", "-c2"}, 255, ""},
        RunCase{"BarrierOnTheCentralCore", "arm/sync-central.abs", {"--sync=1"}, 0,
                kBanner +
                    "Start user program on core -1.-1...\nCall barrier synchronization...\n"
                    "PROG :: Barrier synchronization value: 24301 = 0x5EED.\nPROG :: Core -1.-1 return 1 = 0x1.\n"},
        RunCase{"QuietShowsOnlyTheBarrier", "arm/sync-cluster.abs", {"--sync=-1", "-q", "-c1", "-v"}, 255,
                "PROG :: Barrier synchronization value: 24301 = 0x5EED.\n"}),
    ::tk::test::ByWhat());

#endif

INSTANTIATE_TEST_SUITE_P(
    Vx, ProgramRuns,
    ::testing::Values(
        RunCase{"Core0OfCluster0ReturnsSeven", "vx/return7.abs", {"-v", "-c0", "-n0"}, 7,
                kBanner + "Start user program on core 0.0...\nPROG :: Core 0.0 return 7 = 0x7.\n"},
        RunCase{"Core3OfCluster2ReturnsSeven", "vx/return7.abs", {"-v", "-c2", "-n3"}, 7,
                kBanner + "Start user program on core 2.3...\nPROG :: Core 2.3 return 7 = 0x7.\n"},
        RunCase{"AllOnes", "vx/allones.abs", {"-c1", "-n1"}, 0,
                kBanner + "Start user program on core 1.1...\nPROG :: Core 1.1 return 4294967295 = 0xFFFFFFFF.\n"},
        // The VX program offers 0x300 | its core number, and returns the host's word.
        RunCase{"Barrier", "vx/sync.abs", {"--sync=77", "-c3", "-n3", "-q", "-v"}, 77,
                "PROG :: Barrier synchronization value: 771 = 0x303.\n"},
        // Its remote call reaches the host I/O service, which prints above the result.
        RunCase{"HelloThroughTheHost", "vx/hello.abs", {"-c0", "-n2"}, 0,
                kBanner + "Start user program on core 0.2...\nhello from VX\nPROG :: Core 0.2 return 0 = 0x0.\n"}),
    ::tk::test::ByWhat());

TEST_F(ProgramRunTest, AFaultOfAVxCoreNamesItsWordAddress) {
  const ChildResult result = Run("vx/fault.abs", {"-c1", "-n2", "-t1000", "-q"});
  EXPECT_EQ(result.exit_code, 1) << result.out;
  EXPECT_NE(host_.ErrorOutput().find("tk40912sim: board 0, cluster 1, core 2 (1.2) stopped: undefined instruction at "
                                     "pc 0x00000203, address 0x00000203"),
            std::string::npos)
      << host_.ErrorOutput();
}

#if TK_HAVE_ARM_EXAMPLES
TEST_F(ProgramRunTest, AProgramThatNeverEndsTimesOut) {
  const ChildResult result = Run("arm/forever-cluster.abs", {"-c1", "-t1000", "-q"});
  // Then where the core was: in main, counting.
  const std::string timed_out = Example("arm/forever-cluster.abs") + " :: ERROR: Timeout for program!\n";
  EXPECT_EQ(result.out.substr(0, timed_out.size()), timed_out);
  EXPECT_NE(result.out.find(" :: Core 1.-1 was running at pc 0x", timed_out.size()), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("(main", timed_out.size()), std::string::npos) << result.out;
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_GE(result.elapsed, 1000ms) << "the time-out is not reached before a second";
}

// A program that faults ends the run at once with the fault's cause, pc and
// place in the program, with a time-out (far away) and without one; the
// board host still tells the fault on its own standard error.
// The line with its pc's digits as "PC": where the start code puts main
// depends on the SDK's build; the function's offset and the line do not.
std::string WithoutPc(std::string line) {
  const std::size_t at = line.find(" at pc 0x");
  if (at != std::string::npos && at + 17 <= line.size()) line.replace(at + 9, 8, "PC");
  return line;
}

struct FaultCase {
  const char* what;
  const char* program;
  std::vector<std::string> options;
  std::string line;  // after "PROG :: ERROR: "
};

class ProgramFaults : public ProgramRunTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ProgramFaults, EndTheRunAtOnceWithTheFaultLine) {
  const FaultCase& c = GetParam();
  for (const char* timeout : {"", "-t60000"}) {
    SCOPED_TRACE(*timeout != 0 ? timeout : "no time-out");
    std::vector<std::string> options = c.options;
    options.push_back("-q");
    if (*timeout != 0) options.push_back(timeout);
    // Far less than the time-out: only the fault can have ended the run.
    const ChildResult result = Run(c.program, options, 20s);
    EXPECT_EQ(WithoutPc(result.out), Example(c.program) + " :: ERROR: " + c.line + "\n") << host_.ErrorOutput();
    EXPECT_EQ(result.exit_code, 1);
  }
  EXPECT_NE(host_.ErrorOutput().find(" stopped: "), std::string::npos) << host_.ErrorOutput();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramFaults,
    ::testing::Values(
        FaultCase{"UndefinedInstruction", "arm/fault-cluster.abs", {"-c1"},
                  "Core 1.-1 stopped: undefined instruction at pc 0xPC (main+0x24, fault.c:6)"},
        FaultCase{"StoreToUnmapped", "arm/unmapped-central.abs", {},
                  "Core -1.-1 stopped: write to an unmapped address 0x50000000 at pc 0xPC (main+0x8, "
                  "unmapped.c:6)"},
        // The fault comes before the barrier, which is never met.
        FaultCase{"BeforeTheBarrier", "arm/unmapped-cluster.abs", {"-c2", "--sync=1"},
                  "Core 2.-1 stopped: write to an unmapped address 0x50000000 at pc 0xPC (main+0x8, "
                  "unmapped.c:6)"},
        FaultCase{"VxCore", "vx/fault.abs", {"-c1", "-n2"}, "Core 1.2 stopped: undefined instruction at pc 0xPC (bad)"}),
    ::tk::test::ByWhat());

TEST_F(ProgramRunTest, WithoutRunNothingStartsButTheDumpsAreMade) {
  const ChildResult result = Run("arm/return7-central.abs", {"-r", "-e", "-l4"});
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(result.out.find("return"), std::string::npos) << result.out;
  EXPECT_TRUE(std::filesystem::exists(Example("arm/return7-central.dme")));
  std::filesystem::remove(Example("arm/return7-central.dme"));
}

// The default run resets the board, which stops what still runs there; the
// next program on the same core runs its own code.
TEST_F(ProgramRunTest, TheNextProgramOnACoreRunsItsOwnCode) {
  EXPECT_EQ(Run("arm/forever-central.abs", {"-t300", "-q"}).exit_code, 1);
  EXPECT_EQ(Run("arm/return7-central.abs", {"-v", "-q", "-t10000"}).exit_code, 7);
  const ChildResult second = Run("arm/allones-central.abs", {"-q", "-v", "-t10000"});
  EXPECT_EQ(second.exit_code, 255) << second.out << host_.ErrorOutput();
}

TEST_F(ProgramRunTest, TwoLoadersRunOnTwoCoresOfOneBoardAtOnce) {
  // Without -i: neither run resets the board under the other's program.
  auto run = [&](const char* cluster) {
    return Run("arm/cluster_id-cluster.abs", {"-i", "-q", "-v", cluster, "-t10000"});
  };
  auto first = std::async(std::launch::async, run, "-c0");
  auto second = std::async(std::launch::async, run, "-c2");
  EXPECT_EQ(first.get().exit_code, 105);
  EXPECT_EQ(second.get().exit_code, 305 % 256);
}

// Four programs on four ARM cores add to one counter with the atomics of C:
// not one increment is lost, so the core that ends last sees them all.
TEST_F(ProgramRunTest, AtomicsOfFourCoresLoseNoIncrement) {
  auto run = [&](std::string cluster) {
    return Run("arm/shared_counter-cluster.abs", {"-i", "-c" + cluster, "-t60000"}, 120s);
  };
  std::vector<std::future<ChildResult>> runs;
  for (const char* cluster : {"0", "1", "2", "3"}) runs.push_back(std::async(std::launch::async, run, cluster));
  unsigned long last = 0;
  for (auto& pending : runs) {
    const ChildResult result = pending.get();
    ASSERT_EQ(result.exit_code, 0) << result.out << host_.ErrorOutput();
    const std::size_t at = result.out.find(" return ");
    ASSERT_NE(at, std::string::npos) << result.out;
    last = std::max(last, std::stoul(result.out.substr(at + 8)));
  }
  EXPECT_EQ(last, 4000000u);
}

// A program that cannot run on the core it is given is refused with the
// loader's message on standard output and one line of reason on standard
// error.
struct RefusedLoadCase {
  const char* what;
  std::string program;  // an example, or a file of the test's ("@name")
  std::vector<std::string> options;
  std::string message;  // standard output after "PROG :: ERROR: "
  std::string reason;   // standard error, after "tk40912run: "
};

class RefusedLoads : public ProgramRunTest, public ::testing::WithParamInterface<RefusedLoadCase> {};

TEST_P(RefusedLoads, SayWhyOnStandardError) {
  const RefusedLoadCase& c = GetParam();
  WriteFile(work_.File("notes.abs"), "root:x:0:0\n");
  std::string program = c.program[0] == '@' ? work_.File(c.program.substr(1)) : Example(c.program);
  std::vector<std::string> options = c.options;
  options.insert(options.begin(), program);
  options.push_back("-q");
  const ChildResult result = host_.Run(kRun, options, 30s, work_.path());
  std::string reason = c.reason;
  for (std::size_t at; (at = reason.find("PROG")) != std::string::npos;) reason.replace(at, 4, program);
  EXPECT_EQ(result.out, program + " :: ERROR: " + c.message + "\n");
  EXPECT_EQ(result.err, "tk40912run: " + reason + "\n");
  EXPECT_EQ(result.exit_code, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedLoads,
    ::testing::Values(
        RefusedLoadCase{"ArmProgramOnAVxCore", "arm/return7-cluster.abs", {"-c1", "-n2"},
                        "Failed load program into core 1.2!",
                        "a VX core cannot run an ARM program (e_machine 40); use -n-1 for the cluster's ARM core"},
        RefusedLoadCase{"VxProgramOnAnArmCore", "vx/return7.abs", {"-c0"}, "Failed load program into core 0.-1!",
                        "an ARM core cannot run a VX program (e_machine 0xFA32); use -n0 to -n3 for a VX core of "
                        "the cluster"},
        RefusedLoadCase{"CentralProgramOnAClusterCore", "arm/return7-central.abs", {"-c3"},
                        "Failed load program into core 3.-1!",
                        "the program is linked for the central core (its stack top 0x00060000 lies beyond a "
                        "cluster ARM core's local memory, which ends at 0x00040000); build it with tk40912cc "
                        "--core=cluster to run it on core 3.-1"},
        RefusedLoadCase{"NoProgramFile", "@missing.abs", {}, "Failed find user program file!",
                        "cannot open PROG: No such file or directory"},
        RefusedLoadCase{"NotAnElfFile", "@notes.abs", {}, "Failed find user program file!",
                        "PROG is not an ELF32 program file (it begins with the bytes 72 6F 6F 74)"}),
    ::tk::test::ByWhat());

// The refusal comes before anything is written: the cluster core's memory
// is as the fresh board left it.
TEST_F(ProgramRunTest, ACentralProgramOnAClusterCoreWritesNothing) {
  ASSERT_EQ(Run("arm/return7-central.abs", {"-c3", "-q"}).exit_code, 1);
  const ChildResult dump = Run("arm/return7-central.abs", {"-c3", "-q", "-i", "-r", "--recv_file_name=memory.bin",
                                                           "--recv_addr=0x800", "--recv_size=0x400"});  // words
  ASSERT_EQ(dump.exit_code, 0) << dump.out;
  const std::string memory = ReadFile(work_.File("memory.bin"));
  ASSERT_EQ(memory.size(), 0x1000u);
  EXPECT_EQ(memory, std::string(0x1000, '\0'));
}

TEST_F(ProgramRunTest, NoBoardHostIsToldWithTheDirectorySearched) {
  TempDir empty;
  const ChildResult result =
      RunChild(kRun, {"prog.abs", "-q"}, {{"TK40912_DEVICE_DIR", empty.path()}}, 30s, work_.path());
  EXPECT_EQ(result.out, "ERROR: Failed get count of boards!\n");
  EXPECT_EQ(result.err, "tk40912run: no board answered in the device directory " + empty.path() +
                            "; a board host provides one: tk40912sim --serve, or tk40912sim -- COMMAND\n");
  EXPECT_EQ(result.exit_code, 1);
}

// --report=FILE: one JSON object for every end of a run; standard output
// stays as without it.
struct ReportCase {
  const char* what;
  const char* program;
  std::vector<std::string> options;
  std::vector<std::string> fields;  // members the object holds, as written
};

class RunReports : public ProgramRunTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(RunReports, HoldTheOutcomeAndItsParticulars) {
  const ReportCase& c = GetParam();
  std::vector<std::string> options = c.options;
  options.push_back("-q");
  const ChildResult plain = Run(c.program, options);
  options.push_back("--report=" + work_.File("report.json"));
  const ChildResult reported = Run(c.program, options);
  EXPECT_EQ(WithoutPc(reported.out), WithoutPc(plain.out));
  EXPECT_EQ(reported.exit_code, plain.exit_code);
  const std::string report = ReadFile(work_.File("report.json"));
  // A JSON reader accepts it.
  const ChildResult parsed =
      RunChild("/usr/bin/python3", {"-c", "import json, sys; json.load(open(sys.argv[1]))", work_.File("report.json")},
               {}, 30s, work_.path());
  EXPECT_EQ(parsed.exit_code, 0) << parsed.err << report;
  EXPECT_NE(report.find("\"program\": \"" + Example(c.program) + "\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"exit_code\": " + std::to_string(plain.exit_code)), std::string::npos) << report;
  for (const std::string& field : c.fields) EXPECT_NE(report.find(field), std::string::npos) << field << "\n" << report;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunReports,
    ::testing::Values(
        ReportCase{"Finished", "arm/sync-cluster.abs", {"-c1", "--sync=3"},
                   {"\"outcome\": \"finished\"", "\"result\": 3,", "\"fault\": null",
                    "\"barrier\": {\"offered\": 3, \"returned\": 24301}", "\"error\": null"}},
        ReportCase{"Fault", "arm/unmapped-cluster.abs", {"-c1"},
                   {"\"outcome\": \"fault\"", "\"result\": null", "\"cause\": 2,",
                    "\"text\": \"write to an unmapped address\"", "\"address\": 1342177280",
                    "\"function\": \"main\", \"offset\": 8, \"file\": \"unmapped.c\", \"line\": 6",
                    "\"error\": \"" }},
        ReportCase{"FaultBeforeTheBarrier", "arm/unmapped-cluster.abs", {"-c1", "--sync=3"},
                   {"\"outcome\": \"fault\"", "\"barrier\": {\"offered\": 3, \"returned\": null}"}},
        ReportCase{"Timeout", "arm/forever-cluster.abs", {"-c1", "-t200"},
                   {"\"outcome\": \"timeout\"", "Timeout for program!\"", "\"run\": "}},
        ReportCase{"RefusedLoad", "vx/return7.abs", {"-c1"},
                   {"\"outcome\": \"error\"", "\"run\": null", "Failed load program into core 1.-1!\""}}),
    ::tk::test::ByWhat());

// The words after "--" are the program's argv[1..], argv[0] its file name;
// a later program on the core starts without them.
TEST_F(ProgramRunTest, TheWordsAfterTwoDashesAreTheProgramsArguments) {
  const std::string program = Example("arm/args-cluster.abs");
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::string out;
    int exit_code;
  } cases[] = {
      {"words", {"-c2", "--", "input.csv", "a b", "", "-v"}, "argc=5\nargv[0]=PROG\nargv[1]=input.csv\nargv[2]=a b\n"
       "argv[3]=\nargv[4]=-v\n", 0},
      {"the next run without them", {"-c2"}, "argc=0\n", 0},
      {"nothing after the dashes", {"-c2", "-v", "--"}, "argc=1\nargv[0]=PROG\n", 1},
      {"more than the board holds", {"-c2", "--", std::string(2000, 'x')},
       "PROG :: ERROR: The program's arguments do not fit the board's 1776 bytes!\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> options = {"-q"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const ChildResult result = Run("arm/args-cluster.abs", options);
    std::string out = c.out;
    for (std::size_t at; (at = out.find("PROG")) != std::string::npos;) out.replace(at, 4, program);
    EXPECT_EQ(result.out, out) << host_.ErrorOutput();
    EXPECT_EQ(result.exit_code, c.exit_code);
  }
}

TEST_F(ProgramRunTest, ALoadIsRefusedWhileTheCoreStatusIsNotZero) {
  const std::string program = Example("arm/forever-central.abs");
  const ChildResult first = host_.Run(kClient, {"load", "-1", "-1", program});
  EXPECT_EQ(first.out, "0\n") << first.err;
  const ChildResult second = host_.Run(kClient, {"load", "-1", "-1", program});
  EXPECT_EQ(second.out, "1\n") << "a running core refuses a new program";
}

#endif

}  // namespace
}  // namespace tk::test
