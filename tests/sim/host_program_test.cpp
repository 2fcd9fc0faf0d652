// tk40912sim as a unit and as a process: the hand-over of its arguments, and
// the line that says where a serving board host listens.
#include "host_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "server_process.h"

namespace tk::sim::host {
namespace {

// Runs the board host's unit with these arguments after the program name.
int RunHost(std::vector<std::string> args, std::string& out, std::string& err) {
  args.insert(args.begin(), "tk40912sim");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::ostringstream out_stream;
  std::ostringstream err_stream;
  const int exit_code = RunBoardHost(static_cast<int>(args.size()), argv.data(), out_stream, err_stream);
  out = out_stream.str();
  err = err_stream.str();
  return exit_code;
}

// Arguments that end before any board starts: what goes where, and the exit
// status.
struct EarlyExitCase {
  const char* what;
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
};

std::vector<EarlyExitCase> EarlyExitCases() {
  const std::string try_help = "\nTry 'tk40912sim --help' for more information.\n";
  return {
      {"help on standard output", {"--help"}, 0, HostUsage(), ""},
      {"an unknown option", {"--bogus", "--serve"}, 2, "", "tk40912sim: unrecognized option '--bogus'" + try_help},
      {"serving and a command", {"--serve", "--", "/bin/true"}, 2, "", "tk40912sim: --serve takes no command" + try_help},
      {"a ready descriptor that is not open", {"--serve", "--ready-fd=1000"}, 1, "",
       "tk40912sim: --ready-fd names no open descriptor\n"},
  };
}

class EarlyExitTest : public ::testing::TestWithParam<EarlyExitCase> {};

TEST_P(EarlyExitTest, WritesAndExitsAsTheProgram) {
  const EarlyExitCase& c = GetParam();
  std::string out;
  std::string err;
  EXPECT_EQ(RunHost(c.args, out, err), c.exit_code);
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyExitTest, ::testing::ValuesIn(EarlyExitCases()), tk::test::ByWhat{});

TEST(HostProgramTest, VersionNamesTheProgram) {
  std::string out;
  std::string err;
  EXPECT_EQ(RunHost({"--version"}, out, err), 0);
  EXPECT_EQ(out.rfind("tk40912sim ", 0), 0u) << out;
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(err, "");
}

struct ServingLineCase {
  const char* what;
  unsigned boards;
  const char* edcl_interface;
  const char* line;
};

const ServingLineCase kServingLineCases[] = {
    {"one board", 1, "", "tk40912sim: serving 1 board in /run/d"},
    {"boards", 3, "", "tk40912sim: serving 3 boards in /run/d"},
    {"with the debug link", 1, "veth7", "tk40912sim: serving 1 board in /run/d (EDCL on veth7)"},
};

class ServingLineTest : public ::testing::TestWithParam<ServingLineCase> {};

TEST_P(ServingLineTest, NamesTheDirectoryAndTheDebugLink) {
  HostOptions options;
  options.boards = GetParam().boards;
  options.edclInterface = GetParam().edcl_interface;
  EXPECT_EQ(ServingLine(options, "/run/d"), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServingLineTest, ::testing::ValuesIn(kServingLineCases), tk::test::ByWhat{});

// The real program: once it is ready, its standard error holds the line,
// naming the directory it was given.
TEST(ServingProcessTest, SaysWhereItServesBeforeItIsReady) {
  tk::test::TempDir work;
  const std::string devices = work.File("devices");
  const std::string ready = work.File("ready");
  std::string error;
  pid_t pid = tk::test::StartServer(
      {TK_BOARD_HOST_PATH, "--serve", "--device-dir=" + devices, "--ready-file=" + ready}, work.File("host.err"),
      ready, std::chrono::seconds(20), error);
  ASSERT_GT(pid, 0) << error;
  EXPECT_EQ(tk::test::ReadFile(work.File("host.err")), "tk40912sim: serving 1 board in " + devices + "\n");
  EXPECT_EQ(tk::test::StopServer(pid), 0);
}

}  // namespace
}  // namespace tk::sim::host
