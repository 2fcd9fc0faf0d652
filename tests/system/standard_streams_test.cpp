// The loader against the outside world it is started with: standard streams
// that are closed, and standard input or a command that never ends while a
// time-out runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "board_host_process.h"

namespace tk::test {
namespace {

using namespace std::chrono_literals;

const std::string kExamples = TK_EXAMPLES_DIR;

#if TK_HAVE_ARM_EXAMPLES

// A shell line that runs the loader with the given standard streams closed;
// an open standard input is the null device, so that a program reads nothing.
std::string CloseAndRun(const std::vector<int>& closed) {
  std::string line = "exec \"$0\" \"$@\"";
  if (std::find(closed.begin(), closed.end(), 0) == closed.end()) line += " </dev/null";
  for (int fd : closed) line += " " + std::to_string(fd) + "<&-";
  return line;
}

struct ClosedCase {
  std::string name;
  std::vector<int> closed;  // descriptors closed when the loader starts
  const char* program;      // an example for cluster 0's ARM core
  int exit_code;            // its result (-v)
  std::string console;      // what it writes, when standard output is open
};

void PrintTo(const ClosedCase& c, std::ostream* out) { *out << c.name; }

class ClosedStreams : public ::testing::TestWithParam<ClosedCase> {};

// A closed stream is the null device to the program: reads end at once,
// writes go nowhere, and the board connection is never mistaken for it.
TEST_P(ClosedStreams, LeaveTheBoardConnectionAlone) {
  const ClosedCase& c = GetParam();
  BoardHostProcess host;
  std::string error;
  ASSERT_TRUE(host.Start({}, error)) << error;
  TempDir work;
  const std::string program = kExamples + "/arm/" + c.program;
  const ChildResult run = RunChild("/bin/sh", {"-c", CloseAndRun(c.closed), kRun, program, "-c0", "-v", "-t20000"},
                                   host.Environment(), 30s, work.path());
  ASSERT_FALSE(run.timed_out) << "tk40912run did not end";
  EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
  auto closed = [&](int fd) { return std::find(c.closed.begin(), c.closed.end(), fd) != c.closed.end(); };
  if (!closed(1)) {
    EXPECT_NE(run.out.find(c.console), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(program + " :: Core 0.-1 return " + std::to_string(c.exit_code) + " = "),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;
  }
  if (!closed(2)) {
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(host.Stop(), 0);
}

std::vector<ClosedCase> ClosedCases() {
  const std::vector<std::pair<const char*, std::vector<int>>> closings = {
      {"In", {0}},          {"Out", {1}},          {"Err", {2}},         {"InOut", {0, 1}},
      {"InErr", {0, 2}},    {"OutErr", {1, 2}},    {"All", {0, 1, 2}}};
  std::vector<ClosedCase> cases;
  for (const auto& [name, fds] : closings) {
    // echo reads its standard input to the end and writes every line;
    // with nothing to read it returns 0 lines.
    cases.push_back({std::string("Echo") + name, fds, "echo-cluster.abs", 0, ""});
    cases.push_back({std::string("Hello") + name, fds, "hello-cluster.abs", 0, "hello\n"});
    cases.push_back({std::string("NoIo") + name, fds, "return7-cluster.abs", 7, ""});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Closings, ClosedStreams, ::testing::ValuesIn(ClosedCases()),
                         [](const auto& info) { return info.param.name; });

// Standard input that is never written nor closed: a pipe whose writing end
// the test holds while the loader runs.
class HeldInput {
 public:
  HeldInput() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    reading_ = ends[0];
    writing_ = ends[1];
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(reading_, STDIN_FILENO);  // the loader started now inherits it
  }
  ~HeldInput() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
    ::close(reading_);
    ::close(writing_);
  }

 private:
  int reading_ = -1;
  int writing_ = -1;
  int saved_ = -1;
};

// The time-out ends the run even while the host I/O service waits on the
// outside world for the program: without that, these runs never end.
class BlockedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Start({}, error)) << error;
  }
  void ExpectTimeout(const ChildResult& run, const std::string& program) {
    ASSERT_FALSE(run.timed_out) << "tk40912run did not end after its time-out\n" << run.out;
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.out.find(program + " :: ERROR: Timeout for program!\n"), std::string::npos) << run.out;
  }
  BoardHostProcess host_;
  TempDir work_;
};

TEST_F(BlockedHost, StandardInputThatNeverComes) {
  const std::string program = kExamples + "/arm/echo-cluster.abs";
  HeldInput input;
  const ChildResult run = RunChild(kRun, {program, "-c0", "-t1000"}, host_.Environment(), 30s, work_.path());
  ExpectTimeout(run, program);
}

TEST_F(BlockedHost, ACommandThatNeverEnds) {
  // The command waits to read a FIFO that the test holds open and never
  // writes; it ends when the test lets go of it. Its output is not the
  // loader's, which the test reads to the end.
  const std::string fifo = work_.File("never");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::string program = kExamples + "/arm/command-cluster.abs";
  auto env = host_.Environment();
  env["COMMAND"] = "exec > /dev/null 2>&1; read line < '" + fifo + "'";
  const ChildResult run = RunChild(kRun, {program, "-c0", "-t1000"}, env, 30s, work_.path());
  ::close(held);
  ExpectTimeout(run, program);
}

#endif  // TK_HAVE_ARM_EXAMPLES

}  // namespace
}  // namespace tk::test
