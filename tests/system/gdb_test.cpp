// gdb debugs board programs through the board host's gdb server: the real
// gdb-multiarch in batch mode against a real tk40912sim --gdb --gdb-wait
// (its private socket in the device directory, or a TCP port when asked),
// with the real tk40912run loading and starting each program, which waits
// at its entry until gdb lets it go.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "board_host_process.h"
#include "eventually.h"
#include "gdb_wire_client.h"
#include "wait_scale.h"

namespace tk::test {
namespace {

using namespace std::chrono_literals;

// Drives gdb, or a raw wire client, against a running board host. The fixture starts the host with
// its gdb server and takes the server's address from the host's error output. Load usually comes
// next: it runs the loader in the background and returns once the core waits at its entry. The
// debugger then does its part and detaches, which lets the program run on, and only after that
// does the test collect the loader's result from the future. Asking for the result earlier would
// wait for a core that is still held.
const std::string kGdb = TK_GDB_PATH;
const std::string kDebugged = TK_DEBUGGED_DIR;
const std::string kVxExamples = TK_VX_EXAMPLES_DIR;

std::string Program(const std::string& name) { return kDebugged + "/" + name + ".abs"; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first capture of `pattern` in `text`, or "".
std::string Find(const std::string& text, const std::string& pattern) {
  std::smatch match;
  // The pattern needs a group, since group 1 is what is returned; without one the result would be
  // "" even on a match.
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
}

// gdb in the background with its output in a file, for the tests that act
// while it waits: an interrupt, a write by the host.
class GdbProcess {
 public:
  explicit GdbProcess(const std::vector<std::string>& args) : output_(dir_.File("gdb.out")) {
    pid_ = fork();
    if (pid_ == 0) {
      // Both output streams share one open file and so one offset, which keeps gdb's messages and
      // errors from overwriting each other.
      const int fd = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      // With an empty standard input gdb cannot wait for, or take, anything typed at the terminal.
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      ExecChild(kGdb, args, {});
    }
  }
  // A test that fails halfway leaves through here, so its gdb does not outlive it. After a
  // successful Wait there is nothing left to kill, as pid_ is -1.
  ~GdbProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The file is read afresh on each call, which is how OutputHas sees the text grow while gdb
  // runs.
  std::string Output() const { return ReadFile(output_); }
  bool OutputHas(const std::string& part) const {
    return Eventually([&] { return Has(Output(), part); });
  }
  void Interrupt() const { kill(pid_, SIGINT); }
  // A bounded wait for gdb to end: its exit code, or -1.
  int Wait() {
    int status = 0;
    const bool ended = Eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    // On a time-out pid_ is kept, so the destructor still kills and reaps gdb.
    if (!ended) return -1;
    // A reaped process number may be given to another process, so the destructor must not signal
    // it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // Must stay above output_: members are initialised in the order of declaration, and output_ is a
  // path inside this directory.
  TempDir dir_;
  std::string output_;
  pid_t pid_ = -1;
};

class GdbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Start(HostOptions(), error)) << error;
    // Read only once, so the host must have printed this line by the time Start returns. With port
    // 0 it is also the only place where the test learns the real port.
    target_ = Find(host_.ErrorOutput(), "gdb server on ([^\n]+)\n");
    ASSERT_FALSE(target_.empty()) << host_.ErrorOutput();
  }
  // Called from SetUp, not from a constructor, so an override in a derived fixture takes effect.
  virtual std::vector<std::string> HostOptions() const { return {"--gdb", "--gdb-wait"}; }

  // Loads and starts a program with tk40912run in the background; its
  // result comes when it has run to its end.
  std::future<ChildResult> Load(const std::string& program, std::vector<std::string> options,
                                const std::string& core) {
    // The program goes before its options. For cluster 1 in the four-core test, this gives the
    // program, "-c1", "-i" and then the -t option.
    options.insert(options.begin(), program);
    options.push_back("-t" + std::to_string(180000 * kWaitScale));
    // The options are captured by copy because the thread outlives this call. It also uses host_,
    // which is still there: the future's destructor waits for the thread, and the test body's
    // locals go before the fixture.
    auto run = std::async(std::launch::async, [this, options] { return host_.Run(kRun, options, 240s); });
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot stand in a
    // function that returns a future. On failure the test therefore goes on.
    EXPECT_TRUE(Eventually([&] { return Has(host_.ErrorOutput(), "core " + core + " waits at its entry for gdb"); }))
        << host_.ErrorOutput();
    return run;
  }

  std::vector<std::string> GdbArgs(const std::string& file, const std::vector<std::string>& commands) const {
    // -nx keeps the user's gdb start files out, and -batch makes gdb end after the last command.
    // The target command comes first, so the commands that follow run on a connected gdb.
    std::vector<std::string> args = {"-batch", "-nx", file, "-ex", "target extended-remote " + target_};
    for (const std::string& command : commands) {
      args.push_back("-ex");
      args.push_back(command);
    }
    return args;
  }

  ChildResult Gdb(const std::string& file, const std::vector<std::string>& commands) {
    return RunChild(kGdb, GdbArgs(file, commands), {}, 120s);
  }

  BoardHostProcess host_;
  std::string target_;  // the socket's path, or ADDRESS:PORT
};

TEST_F(GdbTest, BreaksAtMainStepsALinePrintsWalksTheStackWatchesAndDetaches) {
  const std::string program = Program("debugged-central");
  auto run = Load(program, {}, "-1.-1");
  // The order matters. The first delete removes both breakpoints, so that the next continue stops
  // for the watchpoint and not in square again. The second removes the watchpoint before gdb lets
  // the program go.
  const ChildResult gdb = Gdb(program, {"break main", "continue", "next", "print limit", "print total",
                                        "break square", "continue", "backtrace", "delete", "watch total",
                                        "continue", "delete", "detach"});
  const std::string& out = gdb.out;
  EXPECT_TRUE(Has(out, "Breakpoint 1, main () at")) << out << gdb.err;
  // `next` ran line 20 and stopped on line 21.
  EXPECT_TRUE(Has(out, "\n21\t  unsigned result = accumulate(limit);")) << out;
  EXPECT_TRUE(Has(out, "$1 = 4")) << out;  // the local
  EXPECT_TRUE(Has(out, "$2 = 0")) << out;  // the global, not yet written
  EXPECT_TRUE(Has(out, "#0  square (x=1) at")) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("#1  0x[0-9a-f]+ in accumulate \\(n=4\\) at .*debugged.c:13"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("#2  0x[0-9a-f]+ in main \\(\\) at .*debugged.c:21"))) << out;
  // The first square added is 1 * 1, so the watched total goes from 0 to 1.
  EXPECT_TRUE(Has(out, "Old value = 0\nNew value = 1\n")) << out;
  EXPECT_TRUE(Has(out, "detached")) << out;
  const ChildResult result = run.get();
  // With the limit 4, the result is 1 + 4 + 9 + 16 = 30, the same as in a run without gdb.
  EXPECT_TRUE(Has(result.out, "return 30 = 0x1E.")) << result.out << result.err << host_.ErrorOutput();
}

TEST_F(GdbTest, AFaultStopsWithSigsegvOnTheFaultingLine) {
  const std::string program = Program("data_fault-central");
  auto run = Load(program, {}, "-1.-1");
  const ChildResult gdb = Gdb(program, {"continue", "monitor fault", "detach"});
  EXPECT_TRUE(Has(gdb.out, "Program received signal SIGSEGV")) << gdb.out << gdb.err;
  EXPECT_TRUE(std::regex_search(gdb.out, std::regex("in poke \\(.*\\) at .*data_fault.c:7\n7\t  \\*where = value;")))
      << gdb.out;
  // The answer to a monitor command may reach either of gdb's streams, so both are searched.
  EXPECT_TRUE(Has(gdb.out + gdb.err, "core -1.-1 (ARM): write to an unmapped address at pc 0x")) << gdb.err;
  const ChildResult result = run.get();
  // The fault is still there after the detach: the program does not go on, and the loader reports
  // the address that was written.
  EXPECT_TRUE(Has(result.out, "stopped: write to an unmapped address 0x50000000")) << result.out << result.err;
}

TEST_F(GdbTest, TwoCoresAreTwoThreadsEachAtItsOwnPc) {
  auto central = Load(Program("debugged-central"), {}, "-1.-1");
  // -i leaves out the board reset, which would otherwise disturb the central core already waiting
  // at its entry.
  auto cluster = Load(Program("debugged-cluster"), {"-c1", "-i"}, "1.-1");
  const ChildResult gdb =
      Gdb(Program("debugged-central"), {"info threads", "print/x $pc", "thread 2", "print/x $pc", "detach"});
  EXPECT_TRUE(Has(gdb.out, "\"core -1.-1 (ARM)\"")) << gdb.out << gdb.err;
  EXPECT_TRUE(Has(gdb.out, "\"core 1.-1 (ARM)\"")) << gdb.out;
  EXPECT_TRUE(Has(gdb.out, "[Switching to thread 2")) << gdb.out;
  // $1 and $2 are gdb's numbered results of the two prints, taken before and after the switch to
  // thread 2.
  const std::string first = Find(gdb.out, "\\$1 = (0x[0-9a-f]+)");
  const std::string second = Find(gdb.out, "\\$2 = (0x[0-9a-f]+)");
  EXPECT_FALSE(first.empty()) << gdb.out;
  EXPECT_FALSE(second.empty()) << gdb.out;
  EXPECT_NE(first, second) << gdb.out;
  // A single detach has to release both cores, or one of the two results would not come.
  EXPECT_TRUE(Has(central.get().out, "Core -1.-1 return 30")) << host_.ErrorOutput();
  EXPECT_TRUE(Has(cluster.get().out, "Core 1.-1 return 30")) << host_.ErrorOutput();
}

TEST_F(GdbTest, AnInterruptStopsAnEndlessProgram) {
  const std::string program = Program("endless-central");
  auto run = Load(program, {}, "-1.-1");
  // The echo comes just before continue and tells the test that gdb has got that far. The commands
  // after continue run only once the interrupt has stopped the program. Setting ticks to
  // 0xFFFFFFFF leaves it one step from wrapping to 0.
  GdbProcess gdb(GdbArgs(program, {"echo resuming\\n", "continue", "print ticks != 0", "info threads",
                                   "set var ticks = 0xFFFFFFFF", "detach"}));
  ASSERT_TRUE(gdb.OutputHas("resuming")) << gdb.Output();
  // Long enough for the program to count; the interrupt comes as gdb's own
  // Ctrl-C, a 0x03 on the connection.
  std::this_thread::sleep_for(500ms);
  gdb.Interrupt();
  EXPECT_EQ(gdb.Wait(), 0) << gdb.Output();
  const std::string out = gdb.Output();
  EXPECT_TRUE(Has(out, "Program received signal SIGINT")) << out;
  // The comparison gives 1 if the program has counted at all, so the check does not depend on how
  // fast it ran.
  EXPECT_TRUE(Has(out, "$1 = 1")) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("core -1.-1 \\(ARM\\).* main \\(\\) at .*endless.c:7"))) << out;
  // Let go just before the count wraps, the program ends.
  EXPECT_TRUE(Has(run.get().out, "return 3 = 0x3.")) << host_.ErrorOutput();
}

TEST_F(GdbTest, AWatchpointStopsWhenTheHostWritesTheWatchedWord) {
  const std::string program = Program("host_flag-central");
  // This first gdb connects to nothing: it reads the address of flag from the program file alone,
  // so the test needs no fixed address.
  const ChildResult address = RunChild(kGdb, {"-batch", "-nx", program, "-ex", "print/x &flag"}, {}, 60s);
  const std::string flag = Find(address.out, "= (0x[0-9a-f]+)");
  ASSERT_FALSE(flag.empty()) << address.out << address.err;
  auto run = Load(program, {}, "-1.-1");
  GdbProcess gdb(GdbArgs(program, {"watch flag", "echo resuming\\n", "continue", "print flag", "detach"}));
  ASSERT_TRUE(gdb.OutputHas("resuming")) << gdb.Output();
  // The echo is printed before continue, so the pause gives the core time to be running with its
  // watchpoint when the write comes.
  std::this_thread::sleep_for(500ms);
  // The write comes from another process through the device, not from an instruction of the core,
  // and must still trigger the watchpoint.
  const ChildResult write = host_.Run(kClient, {"write", "-1", "-1", flag, "9"});
  EXPECT_EQ(write.exit_code, 0) << write.out << write.err;
  EXPECT_EQ(gdb.Wait(), 0) << gdb.Output();
  const std::string out = gdb.Output();
  EXPECT_TRUE(Has(out, "Old value = 0\nNew value = 9\n")) << out;
  EXPECT_TRUE(Has(out, "$1 = 9")) << out;
  // The program returns the value it found in the flag, so 9 also shows that the host's write
  // reached it.
  EXPECT_TRUE(Has(run.get().out, "return 9 = 0x9.")) << host_.ErrorOutput();
}

TEST_F(GdbTest, AVxProgramStepsThreeInstructions) {
  const std::string program = kVxExamples + "/return7.abs";
  auto run = Load(program, {"-c0", "-n0", "-v"}, "0.0");
  // From word 0: the start stub's jump to main, r2 the return address; then
  // main's first two loads.
  const ChildResult gdb =
      Gdb(program, {"stepi", "stepi", "stepi", "print/x $pc", "print $r2", "print $r3 == (int)&table", "print $r4",
                    "info threads", "detach"});
  EXPECT_TRUE(Has(gdb.out, "$1 = 0x203")) << gdb.out << gdb.err;
  EXPECT_TRUE(Has(gdb.out, "$2 = 2")) << gdb.out;
  // The comparison is made inside gdb and prints 1 when true, so the table's address need not be
  // written down here.
  EXPECT_TRUE(Has(gdb.out, "$3 = 1")) << gdb.out;
  EXPECT_TRUE(Has(gdb.out, "$4 = 4")) << gdb.out;
  EXPECT_TRUE(Has(gdb.out, "\"core 0.0 (VX)\"")) << gdb.out;
  EXPECT_TRUE(Has(run.get().out, "Core 0.0 return 7")) << host_.ErrorOutput();
}

TEST_F(GdbTest, AProgramLoadedWhileGdbWaitsStopsAtItsEntryAndAtTheBreakpointSetBefore) {
  const std::string program = Program("debugged-central");
  // gdb comes first: the board has run nothing, its central core stands in.
  GdbProcess gdb(GdbArgs(program, {"break main", "echo resuming\\n", "continue", "continue",
                                   "detach"}));
  ASSERT_TRUE(gdb.OutputHas("resuming")) << gdb.Output();
  std::this_thread::sleep_for(500ms);
  // Capturing by reference works because run is declared after program and so is destroyed first,
  // and its destructor waits for the thread.
  auto run = std::async(std::launch::async, [&] {
    return host_.Run(kRun, {program, "-t" + std::to_string(180000 * kWaitScale)}, 240s);
  });
  EXPECT_EQ(gdb.Wait(), 0) << gdb.Output();
  const std::string out = gdb.Output();
  // The dot does not match a newline, so _start must open the line right after the one with
  // SIGTRAP.
  EXPECT_TRUE(std::regex_search(out, std::regex("SIGTRAP.*\n_start \\(\\) at"))) << out;
  EXPECT_TRUE(Has(out, "Breakpoint 1, main () at")) << out;
  EXPECT_TRUE(Has(run.get().out, "return 30 = 0x1E.")) << host_.ErrorOutput();
}

// Four cluster cores run one program and stop at one breakpoint together:
// gdb hears of one stop at a time, the others stay pending until their
// thread runs again, so `next` never meets a stop it did not ask for.
struct FourCoresCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* what;
  std::vector<std::string> setup;  // before the first continue
  // A piece of a regular expression, put into the hit pattern below: "[1-4]" allows any of the
  // four threads, "2" just that one.
  const char* hits;                // the threads gdb says hit the breakpoint
};

// WithParamInterface adds GetParam without a second test base class, so the gdb fixture can be
// inherited unchanged.
class GdbFourCoresTest : public GdbTest, public ::testing::WithParamInterface<FourCoresCase> {};

TEST_P(GdbFourCoresTest, StepTenLinesThenEveryThreadsStackAndEveryResult) {
  const std::string program = Program("debugged-cluster");
  std::vector<std::future<ChildResult>> runs;
  for (int cluster = 0; cluster < 4; ++cluster) {
    std::vector<std::string> options = {"-c" + std::to_string(cluster)};
    if (cluster > 0) options.push_back("-i");  // one reset, before the first load
    // Load returns only when this core waits at its entry, so all four are held before gdb starts.
    // The index in runs is the cluster number.
    runs.push_back(Load(program, options, std::to_string(cluster) + ".-1"));
  }
  std::vector<std::string> commands = GetParam().setup;
  commands.push_back("continue");
  for (int i = 0; i < 10; ++i) commands.push_back("next");
  // The echoed word marks where the stacks begin, so that the thread lines of earlier stops are
  // not counted with them. The delete keeps the cores from stopping at the breakpoint again.
  commands.insert(commands.end(), {"info threads", "echo stacks:\\n", "thread apply all bt", "delete", "detach"});
  const ChildResult gdb = Gdb(program, commands);
  EXPECT_EQ(gdb.exit_code, 0) << gdb.out << gdb.err;
  EXPECT_FALSE(Has(gdb.out + gdb.err, "internal-error")) << gdb.out << gdb.err;
  EXPECT_FALSE(Has(gdb.out, "exited")) << gdb.out;
  const std::regex hit(std::string("\nThread ") + GetParam().hits + " \"core [0-3]\\.-1 \\(ARM\\)\" hit Breakpoint 1, square \\(x=[1-4]\\) at");
  // This pattern takes a hit by any thread, while the one above also demands the allowed thread,
  // the function and an argument from 1 to 4. Equal counts mean that no other kind of hit was
  // reported.
  const std::regex any_hit("\nThread [0-9]+ \"core [0-3]\\.-1 \\(ARM\\)\" hit Breakpoint 1");
  const auto all_hits = std::distance(std::sregex_iterator(gdb.out.begin(), gdb.out.end(), any_hit), std::sregex_iterator());
  const auto right_hits = std::distance(std::sregex_iterator(gdb.out.begin(), gdb.out.end(), hit), std::sregex_iterator());
  EXPECT_GT(right_hits, 0) << gdb.out << gdb.err;
  EXPECT_EQ(right_hits, all_hits) << gdb.out;
  // If the marker is missing, find gives npos, which min cuts down to the length. stacks is then
  // empty and the count below fails, where substr would throw on npos.
  const std::string stacks = gdb.out.substr(std::min(gdb.out.size(), gdb.out.find("stacks:")));
  // Every core has its stack (a core held on its way may not be in main yet).
  const std::regex thread_stack("\nThread [1-4] \\(Thread [0-9a-f]+ \"core [0-3]\\.-1 \\(ARM\\)\".*\\):\n#0  ");
  const auto stacks_told =
      std::distance(std::sregex_iterator(stacks.begin(), stacks.end(), thread_stack), std::sregex_iterator());
  EXPECT_EQ(stacks_told, 4) << stacks;
  EXPECT_TRUE(Has(gdb.out, "detached")) << gdb.out;
  for (int cluster = 0; cluster < 4; ++cluster) {
    EXPECT_TRUE(Has(runs[cluster].get().out, "Core " + std::to_string(cluster) + ".-1 return 30"))
        << cluster << host_.ErrorOutput();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, GdbFourCoresTest,
    ::testing::Values(FourCoresCase{"every_thread_runs", {"break square"}, "[1-4]"},
                      FourCoresCase{"scheduler_locking_step", {"break square", "set scheduler-locking step"}, "[1-4]"},
                      FourCoresCase{"a_breakpoint_of_one_thread", {"break square thread 2"}, "2"}),
    [](const auto& info) { return info.param.what; });

// Requests that gdb itself would not send, straight on the wire: each is
// refused at once and changes nothing, and the server answers the next one.
TEST_F(GdbTest, RefusedRequestsChangeNothingAndTheServerAnswersOn) {
  const std::string program = Program("debugged-cluster");
  auto run = Load(program, {"-c1"}, "1.-1");
  GdbWireClient wire;
  ASSERT_TRUE(wire.Connect(target_));
  // Request may give no answer; value_or turns that into a readable mismatch instead of an
  // exception.
  EXPECT_EQ(wire.Request("?").value_or("<none>"), "T05thread:7;");
  // 0x40000 is where the cluster core's local memory ends.
  EXPECT_EQ(wire.Request("m40000,4").value_or("<none>"), "E01");
  const std::string before = wire.Request("m3fff8,8").value_or("<none>");
  // Eight bytes come back as 16 hex digits. An error reply such as E01 fails here, before it could
  // serve as the value to compare with.
  ASSERT_EQ(before.size(), 16u) << before;
  struct Refused {
    const char* what;
    const char* request;
  };
  // The numbers are hexadecimal. Z2,fffffffc,8 would run 4 bytes past the 32-bit address space,
  // and 63 names thread 99. The write covers 0x10 = 16 bytes from 0x3fff8 to 0x40008, so its first
  // 8 bytes lie inside the memory and only the rest outside; it must be refused before any byte is
  // stored.
  for (const Refused& c : {Refused{"a watch of all memory", "Z2,0,ffffffff"},
                           Refused{"a watch past the end of the address space", "Z2,fffffffc,8"},
                           Refused{"a step of a thread that is not there", "vCont;s:63"},
                           Refused{"a continue of a thread that is not there", "vCont;c:63"},
                           Refused{"a write that leaves the core's memory", "M3fff8,10:11111111111111112222222222222222"}}) {
    EXPECT_EQ(wire.Request(c.request).value_or("<none>"), "E01") << c.what;
  }
  EXPECT_EQ(wire.Request("m3fff8,8").value_or("<none>"), before) << "bytes written before the refusal";
  EXPECT_EQ(wire.Request("qC").value_or("<none>"), "QC7") << "a refused thread became the current one";
  // A watchpoint within the core's memory is still accepted and removed, so the refusals have not
  // left the server refusing everything.
  EXPECT_EQ(wire.Request("Z2,a054,4").value_or("<none>"), "OK");
  EXPECT_EQ(wire.Request("z2,a054,4").value_or("<none>"), "OK");
  // Detaching lets the core run; without it the loader's result below would not come.
  EXPECT_EQ(wire.Request("D").value_or("<none>"), "OK");
  EXPECT_TRUE(Has(run.get().out, "Core 1.-1 return 30")) << host_.ErrorOutput();
}

TEST_F(GdbTest, AClientThatStopsReadingIsDroppedAndTheNextOneServed) {
  auto run = Load(Program("debugged-central"), {}, "-1.-1");
  // Each request asks for 0x1ff0 = 8176 bytes, which come back as 16352 hex digits, so 2000
  // requests would call for over 32 million characters. The loop ends early once a send fails.
  GdbWireClient stuck;
  ASSERT_TRUE(stuck.Connect(target_));
  // Far more reply bytes than the socket holds, never read.
  for (int i = 0; i < 2000 && stuck.SendOnly("m1000,1ff0"); ++i) {
  }
  GdbWireClient next;
  // The first client is still in scope with its connection open, so the server has to drop it by
  // itself instead of seeing it close.
  ASSERT_TRUE(next.Connect(target_));
  // The wait is longer than usual because the server must first give up on the stuck client.
  EXPECT_EQ(next.Request("?", std::chrono::seconds(60) * kWaitScale).value_or("<none>"), "T05thread:1;");
  EXPECT_EQ(next.Request("D").value_or("<none>"), "OK");
  EXPECT_TRUE(Has(run.get().out, "return 30 = 0x1E.")) << host_.ErrorOutput();
  EXPECT_EQ(host_.Stop(), 0);
}

TEST_F(GdbTest, TheSocketIsPrivateToItsUserInThePrivateDeviceDirectory) {
  EXPECT_EQ(target_, host_.directory() + "/tk40912gdb00");
  EXPECT_FALSE(Has(host_.ErrorOutput(), "warning")) << host_.ErrorOutput();
  struct stat socket_stat{};
  struct stat directory_stat{};
  // lstat does not follow a symbolic link, so a link placed under this name would fail the socket
  // check below.
  ASSERT_EQ(lstat(target_.c_str(), &socket_stat), 0);
  ASSERT_EQ(stat(host_.directory().c_str(), &directory_stat), 0);
  EXPECT_TRUE(S_ISSOCK(socket_stat.st_mode));
  // The mask drops the file type and keeps the permission, set-id and sticky bits, so none of
  // those extra bits may be set either.
  EXPECT_EQ(socket_stat.st_mode & 07777, 0600u);
  EXPECT_EQ(directory_stat.st_mode & 07777, 0700u);
  EXPECT_EQ(socket_stat.st_uid, geteuid());
  // Only root can become another user, so for everyone else the test ends with the modes checked.
  if (geteuid() != 0) return;
  // Another user (nobody) cannot reach it.
  const pid_t child = fork();
  if (child == 0) {
    // The group must be changed first: once setuid has given up root, setgid would no longer be
    // allowed. Exit code 3 tells a failed switch from a socket that could be reached, which gives
    // 1.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", target_.c_str());
    const bool refused = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EACCES;
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user reached the gdb socket";
}

TEST_F(GdbTest, AHostThatCannotListenSaysWhyAndServesNothing) {
  // A port that another socket holds.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0, so the system picks a free one; getsockname below reads back which.
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string held = std::to_string(ntohs(address.sin_port));
  const ChildResult busy = RunChild(kBoardHost, {"--gdb=" + held, "--", "/bin/true"}, {}, 60s);
  // Closed only after the host has ended, so the port stays taken for as long as the host might
  // try it.
  close(holder);
  EXPECT_EQ(busy.exit_code, 1);
  EXPECT_TRUE(Has(busy.err, "tk40912sim: --gdb: cannot listen on 127.0.0.1:" + held + ": ")) << busy.err;
  // A name is not looked up: the option wants a numeric address, even for the local machine.
  const ChildResult name = RunChild(kBoardHost, {"--gdb=localhost:1234", "--", "/bin/true"}, {}, 60s);
  EXPECT_EQ(name.exit_code, 1);
  EXPECT_TRUE(Has(name.err, "tk40912sim: --gdb: 'localhost' is no IPv4 address")) << name.err;
}

// The same server on a TCP port, asked for: it warns, and gdb debugs through it.
class GdbOnTcpTest : public GdbTest {
 protected:
  // Port 0 lets the system choose, so test hosts running side by side do not collide. The
  // inherited SetUp takes the chosen port from the host's output, and the fixture's other helpers
  // work unchanged.
  std::vector<std::string> HostOptions() const override { return {"--gdb=0", "--gdb-wait"}; }
};

TEST_F(GdbOnTcpTest, WarnsThatAnyLocalUserCanConnectAndServesGdb) {
  // The whole target must match, so the server is on the loopback address and the port is a plain
  // number.
  EXPECT_TRUE(std::regex_search(target_, std::regex("^127\\.0\\.0\\.1:[0-9]+$"))) << target_;
  EXPECT_TRUE(Has(host_.ErrorOutput(), "tk40912sim: warning: any local user can connect to the gdb server on TCP " +
                                           target_ + " and read, write and run board 0"))
      << host_.ErrorOutput();
  const std::string program = Program("debugged-central");
  auto run = Load(program, {}, "-1.-1");
  const ChildResult gdb = Gdb(program, {"break square", "continue", "print x", "detach"});
  EXPECT_TRUE(Has(gdb.out, "Breakpoint 1, square (x=1) at")) << gdb.out << gdb.err;
  EXPECT_TRUE(Has(run.get().out, "return 30 = 0x1E.")) << host_.ErrorOutput();
}

}  // namespace
}  // namespace tk::test
