// Runs the ARM examples and the tests' own board programs on the board's
// real ARM core model, started by the real on-board monitor the way the host
// starts a core: the image written to bus memory as the loader does (file
// bytes only, whole words, over memory full of junk), the status word, then
// the start words (for a cluster's core the start stub at its local address
// 0 and its start register). The host's side of the barrier is played
// through the exchange block's words; the host's side of the remote-call
// ring is the real host I/O service loop.
#include <elf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef TK_BOARD_TEST_PROGRAMS_DIR
#error "TK_BOARD_TEST_PROGRAMS_DIR must name the directory of the tests' board programs"
#endif

#include "case_name.h"
#include "cores/core_view.h"
#include "eventually.h"
#include "host_io_loop.h"
#include "host_side.h"
#include "monitor/monitor.h"
#include "program_image.h"
#include "tk40912/board_map.h"
#include "tk40912/rpc.h"
#include "wait_scale.h"

namespace tk::board_test {
namespace {

using sim::cores::CoreId;
using sim::monitor::CoreState;

constexpr std::uint8_t kJunk = 0xA5;
constexpr std::uint32_t kSharedLength = 0x1000000;  // remote-call sections and heap
constexpr std::uint32_t kUndefined = 0xE7F000F0u;   // the fault example's undefined instruction
// Long enough for any of these programs to end many times over.
const auto kEndBound = std::chrono::seconds(30) * test::kWaitScale;
// How long a program that must not end yet is watched.
constexpr auto kWatch = std::chrono::milliseconds(200);

std::string CoreKind(int cluster) { return cluster < 0 ? "central" : "cluster"; }

// The board with its monitor and real cores; one ARM core is the test's.
class BoardArm {
 public:
  explicit BoardArm(int cluster)
      : id_{cluster, -1},
        view_(sim::cores::ViewOf(id_)),
        block_(sim::cores::ExchangeBlockOf(id_)),
        monitor_(bus_, decoder_, [this](const std::string& line) { Note(line); }) {
    decoder_.Freeze();
  }

  // Loads the image as the loader does and starts the core as the host does.
  void LoadAndStart(const ProgramImage& image) {
    // Junk in the core's local memory (below the exchange blocks on the
    // central core) and in its shared memory, as a board that ran before.
    const bool central = id_.IsCentral();
    Junk(0, central ? TK_CENTRAL_EXCHANGE_AREA : TK_CLUSTER_ARM_MEMORY);
    Junk(central ? 0x100000u : 0x1000000u, kSharedLength);
    for (const auto& s : image.segments) {
      if (s.type != PT_LOAD || s.memsz == 0 || s.filesz == 0) continue;
      ASSERT_TRUE(bus_.Write(Bus(s.paddr, s.filesz), image.bytes.data() + s.offset, s.filesz & ~3u));
    }
    bus_.Write32(block_ + TK_XB_STATUS, TK_STATUS_LOADED);
    const std::uint32_t entry = image.entry & ~3u;
    if (central) {
      bus_.Write32(TK_CENTRAL_START_ADDRESS, entry);
      bus_.Write32(TK_CENTRAL_START_COMMAND, TK_START_CENTRAL_CORE);
    } else {
      const std::uint32_t stub[TK_ARM_STUB_WORDS] = {TK_ARM_STUB_LOAD_ENTRY, TK_ARM_STUB_CALL_ENTRY, entry};
      ASSERT_TRUE(bus_.Write(Bus(0, sizeof stub), stub, sizeof stub));
      bus_.Write32(tk_arm_start_register(id_.cluster), 1);
    }
  }

  // Waits (bounded) until the core is no longer running.
  bool Ends(std::chrono::milliseconds bound) { return Core().WaitUntilStopped(bound); }
  bool Ends() { return Ends(std::chrono::duration_cast<std::chrono::milliseconds>(kEndBound)); }
  CoreState State() { return Core().State(); }

  std::uint32_t Word(std::uint32_t offset) { return bus_.Memory().Read32(block_ + offset); }
  void SetWord(std::uint32_t offset, std::uint32_t value) { bus_.Write32(block_ + offset, value); }
  bool Finished() { return (Word(TK_XB_STATUS) & TK_STATUS_FINISHED) != 0; }
  // A word at one of the core's own addresses.
  std::uint32_t CoreWord(std::uint32_t address) { return bus_.Memory().Read32(Bus(address, 4)); }

  // The host I/O service's view of this core's memory.
  // `after_word` is called after each word the host writes, with its bus address.
  test::CoreViewMemory HostMemory(std::function<void(std::uint32_t bus)> after_word = {}) {
    return test::CoreViewMemory(bus_.Memory(), view_, 4, [this, after_word](std::uint32_t bus, std::uint32_t value) {
      bus_.Write32(bus, value);
      if (after_word) after_word(bus);
    });
  }
  // The bus address of one of the core's own addresses.
  std::uint32_t BusOf(std::uint32_t address) { return Bus(address, 4); }

  std::vector<std::string> Notes() {
    std::lock_guard<std::mutex> guard(lock_);
    return notes_;
  }
  const CoreId& Id() const { return id_; }

 private:
  sim::monitor::Core& Core() { return monitor_.CoreOf(id_); }
  std::uint32_t Bus(std::uint32_t address, std::uint32_t length) {
    const sim::cores::Region* region = sim::cores::FindRegion(view_, address, length);
    if (region == nullptr || region->kind != sim::cores::RegionKind::Memory) {
      throw std::logic_error("the image or the test addresses bytes outside the core's memory");
    }
    return region->bus + (address - region->begin);
  }
  void Junk(std::uint32_t address, std::uint32_t length) {
    const std::vector<std::uint8_t> junk(length, kJunk);
    bus_.Write(Bus(address, length), junk.data(), junk.size());
  }
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    notes_.push_back(line);
  }

  const CoreId id_;
  const sim::cores::CoreView view_;
  const std::uint32_t block_;
  std::mutex lock_;
  std::vector<std::string> notes_;
  sim::hw::BusMemory memory_;
  sim::hw::WindowDecoder decoder_;
  sim::hw::BoardBus bus_{memory_, decoder_};
  sim::monitor::Monitor monitor_;  // last: its cores stop before the memory goes
};

// The real host I/O service loop over the core's memory, on a thread of its
// own as the loader runs it, from the core's start until Finish().
class HostService {
 public:
  // `processed_pause`: how long the host waits after writing the status
  // block's `processed` word before it writes the words after it, as a slow
  // link may deliver them.
  HostService(BoardArm& board, const ProgramImage& image,
              std::chrono::milliseconds processed_pause = std::chrono::milliseconds(0))
      : memory_(board.HostMemory([&board, &image, processed_pause](std::uint32_t bus) {
          const Section* status = image.FindSection(TK_RPC_STATUS_SECTION);
          if (processed_pause.count() != 0 && status != nullptr &&
              bus == board.BusOf(status->addr + 4 * TK_RPC_PROCESSED)) {
            std::this_thread::sleep_for(processed_pause);
          }
        })) {
    const Section* status = image.FindSection(TK_RPC_STATUS_SECTION);
    const Section* ring = image.FindSection(TK_RPC_RING_SECTION);
    if (status == nullptr || ring == nullptr) throw std::runtime_error("the program has no remote-call sections");
    host.console = &console;
    loop_ = std::make_unique<tk::hostio::HostIoLoop>(memory_, tk::hostio::RingLayout{status->addr, ring->addr, 4},
                                                       tk::hostio::ServiceStreams{&console, &errors, &host});
  }
  ~HostService() { Finish(); }

  void Start() {
    thread_ = std::thread([this] { loop_->Run(stop_); });
  }
  // A last pass, then the loop ends.
  void Finish() {
    if (!thread_.joinable()) return;
    stop_.Set();
    thread_.join();
  }

  test::ScriptedHost host;
  std::ostringstream console;
  std::ostringstream errors;

 private:
  test::CoreViewMemory memory_;
  std::unique_ptr<tk::hostio::HostIoLoop> loop_;
  tk::hostio::StopRequest stop_;
  std::thread thread_;
};

ProgramImage Example(const char* name, int cluster) { return ReadProgram(ExamplePath(name, CoreKind(cluster))); }
// A board program of these tests (tests/board/programs).
ProgramImage TestProgram(const char* name, int cluster) {
  return ReadProgram(std::string(TK_BOARD_TEST_PROGRAMS_DIR) + "/" + name + "-" + CoreKind(cluster) + ".abs");
}

struct FinishCase {
  const char* what;
  const char* example;
  int cluster;  // -1: the central core
  std::uint32_t result;
};

class FinishingExample : public ::testing::TestWithParam<FinishCase> {};

TEST_P(FinishingExample, StoresItsResultAndThenTheFinishedBit) {
  const FinishCase& c = GetParam();
  BoardArm board(c.cluster);
  ASSERT_NO_FATAL_FAILURE(board.LoadAndStart(Example(c.example, c.cluster)));
  ASSERT_TRUE(board.Ends()) << "still running";
  // The core model ends a program only at a wfi: the start code parks there
  // after the finished bit.
  EXPECT_EQ(board.State(), CoreState::Halted);
  EXPECT_EQ(board.Notes(), std::vector<std::string>{});
  EXPECT_EQ(board.Word(TK_XB_STATUS), TK_STATUS_LOADED | TK_STATUS_FINISHED);
  EXPECT_EQ(board.Word(TK_XB_RESULT), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, FinishingExample,
    ::testing::Values(FinishCase{"return7 central", "return7", -1, 7},
                      FinishCase{"return7 cluster 0", "return7", 0, 7},
                      FinishCase{"return7 cluster 3", "return7", 3, 7},
                      FinishCase{"allones central", "allones", -1, 0xFFFFFFFFu},
                      FinishCase{"allones cluster 1", "allones", 1, 0xFFFFFFFFu},
                      FinishCase{"cluster_id central", "cluster_id", -1, 5},
                      FinishCase{"cluster_id cluster 0", "cluster_id", 0, 105},
                      FinishCase{"cluster_id cluster 2", "cluster_id", 2, 305},
                      FinishCase{"printf without a console central", "hello", -1, 0},
                      FinishCase{"printf without a console cluster 1", "hello", 1, 0}),
    tk::test::ByWhat());

TEST(ArmOnBoard, ForeverNeverSetsTheFinishedBit) {
  for (int cluster : {-1, 2}) {
    SCOPED_TRACE(testing::Message() << "cluster " << cluster);
    BoardArm board(cluster);
    ASSERT_NO_FATAL_FAILURE(board.LoadAndStart(Example("forever", cluster)));
    EXPECT_FALSE(board.Ends(kWatch));
    EXPECT_EQ(board.State(), CoreState::Running);
    EXPECT_EQ(board.Word(TK_XB_STATUS), TK_STATUS_LOADED);
  }
}

TEST(ArmOnBoard, FaultStopsAtTheUndefinedInstruction) {
  for (int cluster : {-1, 1}) {
    SCOPED_TRACE(testing::Message() << "cluster " << cluster);
    BoardArm board(cluster);
    ASSERT_NO_FATAL_FAILURE(board.LoadAndStart(Example("fault", cluster)));
    ASSERT_TRUE(board.Ends());
    EXPECT_EQ(board.State(), CoreState::Faulted);
    EXPECT_EQ(board.Word(TK_XB_STATUS), TK_STATUS_LOADED);
    // The board names the core, the cause and the pc of the instruction.
    const std::vector<std::string> notes = board.Notes();
    ASSERT_EQ(notes.size(), 1u);
    const std::string head = "cluster " + std::to_string(cluster) + ", core -1 (" + board.Id().Name() +
                             ") stopped: undefined instruction at pc 0x";
    ASSERT_EQ(notes[0].substr(0, head.size()), head) << notes[0];
    unsigned pc = 0;
    ASSERT_EQ(std::sscanf(notes[0].c_str() + head.size(), "%x", &pc), 1) << notes[0];
    EXPECT_EQ(board.CoreWord(pc), kUndefined) << std::hex << "pc 0x" << pc;
  }
}

// The host's side of the barrier, played on the exchange block while the
// core runs.
TEST(ArmOnBoard, SyncMeetsTheHostAndReturnsTheHostsWord) {
  for (int cluster : {-1, 3}) {
    SCOPED_TRACE(testing::Message() << "cluster " << cluster);
    BoardArm board(cluster);
    ASSERT_NO_FATAL_FAILURE(board.LoadAndStart(Example("sync", cluster)));
    // The core arrives first and waits.
    ASSERT_TRUE(test::Eventually([&] { return board.Word(TK_XB_BOARD_SYNC_FLAG) == 1; }));
    EXPECT_EQ(board.Word(TK_XB_BOARD_SYNC_WORDS), 0x5EEDu);
    EXPECT_EQ(board.Word(TK_XB_BOARD_SYNC_WORDS + 4), 0u);
    EXPECT_EQ(board.Word(TK_XB_BOARD_SYNC_WORDS + 8), 0u);
    EXPECT_FALSE(board.Ends(kWatch));
    EXPECT_FALSE(board.Finished()) << "finished without the host's words";

    // The host offers its words, then takes the board's and lowers its flag.
    board.SetWord(TK_XB_HOST_SYNC_WORDS, 0x1234);
    board.SetWord(TK_XB_HOST_SYNC_WORDS + 4, 7);
    board.SetWord(TK_XB_HOST_SYNC_WORDS + 8, 8);
    board.SetWord(TK_XB_HOST_SYNC_FLAG, 1);
    EXPECT_TRUE(test::Eventually([&] { return board.Word(TK_XB_HOST_SYNC_FLAG) == 0; }))
        << "the board did not take the host's words";
    EXPECT_FALSE(board.Ends(kWatch));
    EXPECT_FALSE(board.Finished()) << "left the barrier before the host took the board's words";
    board.SetWord(TK_XB_BOARD_SYNC_FLAG, 0);

    ASSERT_TRUE(board.Ends());
    EXPECT_EQ(board.State(), CoreState::Halted);
    EXPECT_EQ(board.Word(TK_XB_RESULT), 0x1234u);
  }
}

// Console and standard input through the ring, served by the real host I/O
// service loop while the program runs.
struct ServedCase {
  const char* what;
  const char* example;
  int cluster;
  const char* input;     // the host's standard input
  const char* greeting;  // GREETING in the host's environment, or unset
  const char* console;   // what the host printed
  std::uint32_t result;
};

class ServedExample : public ::testing::TestWithParam<ServedCase> {};

TEST_P(ServedExample, PrintsOnTheHostsConsoleAndFinishes) {
  const ServedCase& c = GetParam();
  const ProgramImage image = Example(c.example, c.cluster);
  BoardArm board(c.cluster);
  HostService service(board, image);
  service.host.input = c.input;
  if (c.greeting != nullptr) service.host.environment["GREETING"] = c.greeting;
  ASSERT_NO_FATAL_FAILURE(board.LoadAndStart(image));
  service.Start();
  ASSERT_TRUE(board.Ends()) << "still running; printed so far: " << service.console.str();
  service.Finish();
  EXPECT_EQ(board.State(), CoreState::Halted);
  EXPECT_EQ(service.console.str(), c.console);
  EXPECT_EQ(service.errors.str(), "");
  EXPECT_EQ(board.Word(TK_XB_RESULT), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ServedExample,
    ::testing::Values(ServedCase{"hello central", "hello", -1, "", nullptr, "hello\n", 0},
                      ServedCase{"hello cluster 1", "hello", 1, "", nullptr, "hello\n", 0},
                      ServedCase{"echo of two lines central", "echo", -1, "one\ntwo\n", nullptr, "one\ntwo\n", 2},
                      ServedCase{"echo of two lines cluster 2", "echo", 2, "one\ntwo\n", nullptr, "one\ntwo\n", 2},
                      ServedCase{"echo of no input cluster 0", "echo", 0, "", nullptr, "", 0},
                      ServedCase{"environment set central", "env", -1, "", "hi there", "GREETING=hi there\n", 0},
                      ServedCase{"environment set cluster 3", "env", 3, "", "hi there", "GREETING=hi there\n", 0},
                      ServedCase{"environment unset cluster 3", "env", 3, "", nullptr, "GREETING is not set\n", 1}),
    tk::test::ByWhat());

// Many names, each asked twice: the kept answers stay with their names, and
// the second round asks the host nothing.
TEST(ArmOnBoard, GetenvKeepsTheAnswerOfEveryName) {
  for (int cluster : {-1, 1}) {
    SCOPED_TRACE(testing::Message() << "cluster " << cluster);
    const ProgramImage image = TestProgram("many_names", cluster);
    BoardArm board(cluster);
    HostService service(board, image);
    for (int i = 0; i < 300; i += 3) {
      service.host.environment["NAME" + std::to_string(i)] = "value-" + std::to_string(i);
    }
    ASSERT_NO_FATAL_FAILURE(board.LoadAndStart(image));
    service.Start();
    ASSERT_TRUE(board.Ends()) << "still running; printed so far: " << service.console.str();
    service.Finish();
    EXPECT_EQ(service.console.str(), "100 set\n");
    EXPECT_EQ(board.Word(TK_XB_RESULT), 0u) << "wrong answers";
    EXPECT_EQ(service.host.environment_requests, 300u);
  }
}

// A call that waits for its reply before the barrier: the service answers
// while the host waits at the barrier.
// The host writes the status words in address order, `processed` first; on a
// slow link the board may see the new count before the reply length after
// it. The run-time takes a reply's length from the reply itself, which the
// host wrote before the count.
TEST(ArmOnBoard, AReplyIsReadRightWhateverOrderTheStatusWordsArriveIn) {
  for (int cluster : {-1, 3}) {
    SCOPED_TRACE(testing::Message() << "cluster " << cluster);
    const ProgramImage image = Example("env", cluster);
    BoardArm board(cluster);
    HostService service(board, image, std::chrono::milliseconds(50));
    service.host.environment["GREETING"] = "hi there";
    ASSERT_NO_FATAL_FAILURE(board.LoadAndStart(image));
    service.Start();
    ASSERT_TRUE(board.Ends()) << "still running; printed so far: " << service.console.str();
    service.Finish();
    EXPECT_EQ(service.console.str(), "GREETING=hi there\n");
    EXPECT_EQ(board.Word(TK_XB_RESULT), 0u);
  }
}

TEST(ArmOnBoard, ServiceAnswersBeforeTheBarrierIsMet) {
  for (int cluster : {-1, 2}) {
    SCOPED_TRACE(testing::Message() << "cluster " << cluster);
    const ProgramImage image = Example("env_sync", cluster);
    BoardArm board(cluster);
    HostService service(board, image);
    service.host.environment["GREETING"] = "abcde";
    ASSERT_NO_FATAL_FAILURE(board.LoadAndStart(image));
    service.Start();
    board.SetWord(TK_XB_HOST_SYNC_WORDS, 0x77);
    board.SetWord(TK_XB_HOST_SYNC_FLAG, 1);
    ASSERT_TRUE(test::Eventually([&] { return board.Word(TK_XB_BOARD_SYNC_FLAG) == 1; }));
    EXPECT_EQ(board.Word(TK_XB_BOARD_SYNC_WORDS), 5u) << "the length of the host's value";
    board.SetWord(TK_XB_BOARD_SYNC_FLAG, 0);
    ASSERT_TRUE(board.Ends());
    service.Finish();
    EXPECT_EQ(board.Word(TK_XB_RESULT), 0x77u);
    EXPECT_EQ(service.console.str(), "GREETING=abcde\n");
    EXPECT_EQ(service.errors.str(), "");
  }
}

// clock(), times(), clock_gettime(), gettimeofday() and time() from the
// generic timer: the program checks them against the timer's count while it
// spins, and returns the number of the first check that failed.
TEST(ArmOnBoard, ClocksCountFromTheGenericTimer) {
  const char* const checks[] = {
      "passed",
      "CNTFRQ is not 100 MHz",
      "the start code took no count before main",
      "the first clock() is not the time since the start code's count",
      "clock() went back",
      "clock() did not advance while the program spun",
      "clock()'s advance is not the count's advance within a tick",
      "times() failed",
      "times() left a field other than tms_utime nonzero or tms_utime apart from its value",
      "times() is not between the clock() calls around it",
      "CLOCKS_PER_SEC is not 1000000",
      "clock_gettime(CLOCK_MONOTONIC) is not the count between two readings",
      "clock_gettime(CLOCK_REALTIME) is not the time since the start",
      "gettimeofday() is not the time since the start",
      "time() is not the whole seconds since the start",
      "clock_gettime of an unknown clock did not fail with EINVAL",
  };
  for (int cluster : {-1, 2}) {
    SCOPED_TRACE(testing::Message() << "cluster " << cluster);
    BoardArm board(cluster);
    ASSERT_NO_FATAL_FAILURE(board.LoadAndStart(TestProgram("clock", cluster)));
    ASSERT_TRUE(board.Ends()) << "still running";
    EXPECT_EQ(board.State(), CoreState::Halted);
    EXPECT_EQ(board.Notes(), std::vector<std::string>{});
    const std::uint32_t result = board.Word(TK_XB_RESULT);
    EXPECT_EQ(result, 0u) << (result < std::size(checks) ? checks[result] : "an unknown result");
  }
}

// printf's and scanf's floating-point conversions are linked unless the
// program is built --no-float-io: then sscanf converts nothing and printf
// prints no number.
struct FloatIoCase {
  const char* what;
  const char* program;
  int cluster;
  const char* console;  // nullptr: any console without a digit
  std::uint32_t converted;
};

class FloatIoOnBoard : public ::testing::TestWithParam<FloatIoCase> {};

TEST_P(FloatIoOnBoard, ConvertsUnlessLeftOut) {
  const FloatIoCase& c = GetParam();
  const ProgramImage image = TestProgram(c.program, c.cluster);
  BoardArm board(c.cluster);
  HostService service(board, image);
  ASSERT_NO_FATAL_FAILURE(board.LoadAndStart(image));
  service.Start();
  ASSERT_TRUE(board.Ends()) << "still running; printed so far: " << service.console.str();
  service.Finish();
  EXPECT_EQ(board.State(), CoreState::Halted);
  if (c.console != nullptr) {
    EXPECT_EQ(service.console.str(), c.console);
  } else {
    EXPECT_EQ(service.console.str().find_first_of("0123456789"), std::string::npos) << service.console.str();
  }
  EXPECT_EQ(service.errors.str(), "");
  EXPECT_EQ(board.Word(TK_XB_RESULT), c.converted);
}

INSTANTIATE_TEST_SUITE_P(Programs, FloatIoOnBoard,
                         ::testing::Values(FloatIoCase{"default central", "float_io", -1, "3.14 5.0\n", 1},
                                           FloatIoCase{"default cluster 1", "float_io", 1, "3.14 5.0\n", 1},
                                           FloatIoCase{"left out central", "no_float_io", -1, nullptr, 0},
                                           FloatIoCase{"left out cluster 3", "no_float_io", 3, nullptr, 0}),
                         tk::test::ByWhat());

// What a program prints, run on the board: the full C library's long long
// and 64-bit conversions, and C++ with exceptions and RTTI.
struct PrintsCase {
  const char* what;
  const char* program;
  int cluster;
  const char* console;
  std::uint32_t result;
};

class PrintsOnBoard : public ::testing::TestWithParam<PrintsCase> {};

TEST_P(PrintsOnBoard, WhatTheLibraryConverts) {
  const PrintsCase& c = GetParam();
  const ProgramImage image = TestProgram(c.program, c.cluster);
  BoardArm board(c.cluster);
  HostService service(board, image);
  ASSERT_NO_FATAL_FAILURE(board.LoadAndStart(image));
  service.Start();
  ASSERT_TRUE(board.Ends()) << "still running; printed so far: " << service.console.str();
  service.Finish();
  EXPECT_EQ(board.State(), CoreState::Halted) << board.Notes().size();
  EXPECT_EQ(service.console.str(), c.console);
  EXPECT_EQ(service.errors.str(), "");
  EXPECT_EQ(board.Word(TK_XB_RESULT), c.result);
}

const char kLongLongPrinted[] =
    "-1234567890123 123456789ab 18446744073709551615 -9223372036854775808 2.500\n-98765432109 1094624909430\n";
const char kExceptionsPrinted[] = "caught from the deep\ncaught out_of_range\nderived typeid\n";

INSTANTIATE_TEST_SUITE_P(
    Programs, PrintsOnBoard,
    ::testing::Values(PrintsCase{"full C library central", "long_long_full", -1, kLongLongPrinted, 2},
                      PrintsCase{"full C library cluster 2", "long_long_full", 2, kLongLongPrinted, 2},
                      PrintsCase{"exceptions and RTTI central", "exceptions", -1, kExceptionsPrinted, 0},
                      PrintsCase{"exceptions and RTTI cluster 1", "exceptions", 1, kExceptionsPrinted, 0}),
    tk::test::ByWhat());

// newlib nano has no long long conversions: the same program prints the
// letters of its conversions and its scanf stops before the second.
TEST(ArmOnBoard, NanoPrintsNoLongLong) {
  const ProgramImage image = TestProgram("long_long_nano", 0);
  BoardArm board(0);
  HostService service(board, image);
  ASSERT_NO_FATAL_FAILURE(board.LoadAndStart(image));
  service.Start();
  ASSERT_TRUE(board.Ends());
  service.Finish();
  EXPECT_EQ(service.console.str().rfind("ld lx ", 0), 0u) << service.console.str();
  EXPECT_LT(board.Word(TK_XB_RESULT), 2u);
}

}  // namespace
}  // namespace tk::board_test
