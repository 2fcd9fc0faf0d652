// The on-board monitor: which words start which core, what a reset and the
// init code's start do to running cores, and what the board tells of a fault.
// The cores run scripted models here, so that each rule is seen on its own;
// tables hold the words written and what the board does, and for a refusal
// the reason it tells.
#include "monitor/monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "eventually.h"

namespace tk::sim::monitor {
namespace {

using cores::CoreId;
using cores::SliceEnd;
using cores::SliceResult;

// Wait: every slice waits for an hour (a wait may end early, and the
// program then simply waits again, as a program's wfe loop does).
enum class Script { Spin, Halt, Fault, Wait };

struct Started {
  CoreId id;
  std::uint32_t entry;
};

// Records every start; runs as the test's script says at the time. A core
// keeps its model from one program to the next, as it keeps an engine.
class ScriptedModel final : public cores::CoreModel {
 public:
  ScriptedModel(CoreId id, const std::atomic<Script>& script, std::vector<Started>& log, std::mutex& lock)
      : id_(id), script_(script), log_(log), lock_(lock) {}
  void Prepare(std::uint32_t entry) override {
    std::lock_guard<std::mutex> guard(lock_);
    log_.push_back({id_, entry});
    interrupted_ = false;
  }
  SliceResult RunSlice(std::uint64_t) override {
    switch (script_.load()) {
      case Script::Halt: return {SliceEnd::Halted, {}, {}};
      case Script::Fault: return {SliceEnd::Faulted, {}, {0x00000864, 0x20000000, "write to an unmapped address"}};
      case Script::Wait: return {SliceEnd::Waiting, std::chrono::hours(1), {}};
      case Script::Spin: break;
    }
    while (!interrupted_) std::this_thread::yield();
    interrupted_ = false;
    return {SliceEnd::Running, {}, {}};
  }
  void Interrupt() override { interrupted_ = true; }

 private:
  CoreId id_;
  const std::atomic<Script>& script_;
  std::vector<Started>& log_;
  std::mutex& lock_;
  std::atomic<bool> interrupted_{false};
};

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest()
      : monitor_(bus_, decoder_, [this](const std::string& line) { Note(line); },
                 [this](CoreId id) {
                   {
                     std::lock_guard<std::mutex> guard(lock_);
                     built_.push_back(id);
                   }
                   return std::make_unique<ScriptedModel>(id, script_, starts_, lock_);
                 }) {
    decoder_.Freeze();
  }
  // A host write of one word, as the aperture, DMA or the debug link make it.
  void HostWrite(std::uint32_t address, std::uint32_t value) {
    bus_.Write32(address, value);
  }
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    notes_.push_back(line);
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    notes_.clear();
  }
  std::vector<Started> Starts() {
    std::lock_guard<std::mutex> guard(lock_);
    return starts_;
  }
  std::vector<CoreId> Built() {
    std::lock_guard<std::mutex> guard(lock_);
    return built_;
  }
  std::vector<std::string> Notes() {
    std::lock_guard<std::mutex> guard(lock_);
    return notes_;
  }
  bool Settles(CoreId id, CoreState state) {
    return test::Eventually([&] { return monitor_.CoreOf(id).State() == state; });
  }

  hw::BusMemory memory_;
  hw::WindowDecoder decoder_;
  hw::BoardBus bus_{memory_, decoder_};
  std::mutex lock_;
  std::vector<Started> starts_;
  std::vector<CoreId> built_;  // the cores whose model was made, in order
  std::vector<std::string> notes_;
  std::atomic<Script> script_{Script::Halt};
  Monitor monitor_;  // last: its cores stop before the rest goes
};

// Every core of the board, as the monitor counts them.
std::vector<CoreId> AllCores() {
  std::vector<CoreId> all{{-1, -1}};
  for (int cluster = 0; cluster < TK_CLUSTERS; ++cluster) {
    for (int core = -1; core < TK_VX_CORES_PER_CLUSTER; ++core) all.push_back({cluster, core});
  }
  return all;
}

struct Write {
  std::uint32_t address;
  std::uint32_t value;
};

// Words written -> the cores started at their entries, and the start word
// afterwards (0 once the request is taken).
struct StartCase {
  const char* what;
  std::vector<Write> writes;
  std::vector<Started> started;
  std::uint32_t word_after;
};

const StartCase kStartCases[] = {
    {"central start command starts at the start address",
     {{TK_CENTRAL_START_ADDRESS, 0x1000}, {TK_CENTRAL_START_COMMAND, TK_START_CENTRAL_CORE}},
     {{{-1, -1}, 0x1000}}, 0},
    {"central start address is taken as whole words",
     {{TK_CENTRAL_START_ADDRESS, 0x1003}, {TK_CENTRAL_START_COMMAND, TK_START_CENTRAL_CORE}},
     {{{-1, -1}, 0x1000}}, 0},
    {"central command other than the start command starts nothing",
     {{TK_CENTRAL_START_ADDRESS, 0x1000}, {TK_CENTRAL_START_COMMAND, 2}}, {}, 2},
    {"cluster ARM start register starts that cluster's ARM core at zero", {{tk_arm_start_register(3), 1}},
     {{{3, -1}, 0}}, 0},
    {"cluster ARM start register without bit 0 starts nothing", {{tk_arm_start_register(1), 2}}, {}, 2},
    {"VX start register starts every core whose bit is set at zero", {{tk_vx_start_register(1), 0b1001}},
     {{{1, 0}, 0}, {{1, 3}, 0}}, 0},
    {"VX start register bits above the cores start nothing", {{tk_vx_start_register(2), 1u << TK_VX_CORES_PER_CLUSTER}},
     {}, 1u << TK_VX_CORES_PER_CLUSTER},
};

class MonitorStart : public MonitorTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(MonitorStart, StartsTheCoresTheWordsName) {
  const StartCase& c = GetParam();
  for (const Write& w : c.writes) HostWrite(w.address, w.value);
  // A start is taken while the word is written: every core not started is
  // idle at once, and stays so.
  for (const Started& s : c.started) ASSERT_TRUE(Settles(s.id, CoreState::Halted)) << s.id.Name();
  for (const CoreId& id : AllCores()) {
    const bool named = std::any_of(c.started.begin(), c.started.end(), [&](const Started& s) { return s.id == id; });
    if (!named) {
      EXPECT_EQ(monitor_.CoreOf(id).State(), CoreState::Idle) << id.Name();
    }
  }
  std::vector<Started> starts = Starts();
  std::sort(starts.begin(), starts.end(), [](const Started& a, const Started& b) { return a.id.core < b.id.core; });
  ASSERT_EQ(starts.size(), c.started.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    EXPECT_EQ(starts[i].id, c.started[i].id);
    EXPECT_EQ(starts[i].entry, c.started[i].entry) << c.started[i].id.Name();
  }
  EXPECT_EQ(memory_.Read32(c.writes.back().address), c.word_after);
  EXPECT_EQ(Notes(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, MonitorStart, ::testing::ValuesIn(kStartCases), tk::test::ByWhat{});

// A start of a core that is still running is refused and told; the program
// that runs goes on.
struct RefusalCase {
  const char* what;
  Write start;
  CoreId id;
  const char* note;
};

const RefusalCase kRefusalCases[] = {
    {"central core", {TK_CENTRAL_START_COMMAND, TK_START_CENTRAL_CORE}, {-1, -1},
     "cluster -1, core -1 (-1.-1): start ignored, the core is still running"},
    {"cluster ARM core", {tk_arm_start_register(0), 1}, {0, -1},
     "cluster 0, core -1 (0.-1): start ignored, the core is still running"},
    {"VX core", {tk_vx_start_register(3), 0b0100}, {3, 2},
     "cluster 3, core 2 (3.2): start ignored, the core is still running"},
};

class MonitorRefusal : public MonitorTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(MonitorRefusal, AStartOfARunningCoreIsRefusedAndTold) {
  const RefusalCase& c = GetParam();
  script_ = Script::Spin;
  HostWrite(c.start.address, c.start.value);
  ASSERT_TRUE(test::Eventually([&] { return Starts().size() == 1; }));
  EXPECT_EQ(Notes(), std::vector<std::string>{});
  HostWrite(c.start.address, c.start.value);
  EXPECT_EQ(monitor_.CoreOf(c.id).State(), CoreState::Running);
  EXPECT_EQ(Notes(), std::vector<std::string>{c.note});
  EXPECT_EQ(memory_.Read32(c.start.address), 0u) << "the refused request is taken too";
  monitor_.StopAll();
  EXPECT_EQ(monitor_.CoreOf(c.id).State(), CoreState::Idle);
  EXPECT_EQ(Starts().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, MonitorRefusal, ::testing::ValuesIn(kRefusalCases), tk::test::ByWhat{});

// The init code's start stops the cores and clears every status word,
// whatever the image; an image that is not the board's own is told of.
TEST_F(MonitorTest, InitCodeStartStopsTheCoresAndClearsEveryStatusWord) {
  const std::string header = kInitCodeHeader;
  struct {
    bool own_image;
    std::vector<std::string> notes;
  } const cases[] = {{false, {"init code at 0x00000000 is not this board's; the monitor serves on"}}, {true, {}}};
  script_ = Script::Spin;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own_image ? "the board's own image" : "another image");
    const std::size_t starts = Starts().size();
    if (c.own_image) bus_.Write(TK_INIT_CODE_IMAGE, header.data(), header.size());
    HostWrite(tk_vx_start_register(2), 0b0100);
    ASSERT_TRUE(test::Eventually([&] { return Starts().size() == starts + 1; }));
    for (unsigned i = 0; i < Monitor::kCoreCount; ++i) memory_.Write32(tk_exchange_block_at(i), 3);
    HostWrite(TK_INIT_CODE_START, TK_INIT_CODE_GO);
    EXPECT_EQ(monitor_.CoreOf({2, 2}).State(), CoreState::Idle);
    for (unsigned i = 0; i < Monitor::kCoreCount; ++i) EXPECT_EQ(memory_.Read32(tk_exchange_block_at(i)), 0u) << i;
    EXPECT_EQ(memory_.Read32(TK_INIT_CODE_START), 0u);
    EXPECT_EQ(Notes(), c.notes);
    Clear();
  }
}

TEST_F(MonitorTest, AFaultStopsTheCoreAndNamesClusterCorePcCauseAndAddress) {
  script_ = Script::Fault;
  HostWrite(tk_arm_start_register(2), 1);
  ASSERT_TRUE(Settles({2, -1}, CoreState::Faulted));
  ASSERT_EQ(Notes().size(), 1u);
  EXPECT_EQ(Notes()[0],
            "cluster 2, core -1 (2.-1) stopped: write to an unmapped address at pc 0x00000864, address 0x20000000");
  // The fault record in the core's block, for the loader.
  const std::uint32_t block = cores::ExchangeBlockOf({2, -1});
  EXPECT_EQ(memory_.Read32(block + TK_XB_FAULT_TAG), TK_FAULT_TAG);
  EXPECT_EQ(memory_.Read32(block + TK_XB_FAULT_CAUSE), TK_FAULT_WRITE_UNMAPPED);
  EXPECT_EQ(memory_.Read32(block + TK_XB_FAULT_PC), 0x864u);
  EXPECT_EQ(memory_.Read32(block + TK_XB_FAULT_ADDRESS), 0x20000000u);
  EXPECT_EQ(memory_.Read32(block + TK_XB_FAULT_CHECK), tk_fault_check(TK_FAULT_WRITE_UNMAPPED, 0x864, 0x20000000));
  // A faulted core can be started again, and the new program's start
  // clears the old record.
  script_ = Script::Halt;
  HostWrite(tk_arm_start_register(2), 1);
  EXPECT_TRUE(Settles({2, -1}, CoreState::Halted));
  EXPECT_EQ(memory_.Read32(block + TK_XB_FAULT_TAG), 0u);
}

// A program that waits looks again as soon as anyone writes the board: what
// it waits for (a reply of the host, the barrier's flag) may be there now.
TEST_F(MonitorTest, AWriteThroughTheBusEndsThePauseOfAWaitingCore) {
  script_ = Script::Wait;
  HostWrite(tk_arm_start_register(1), 1);
  ASSERT_TRUE(test::Eventually([&] { return Starts().size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(monitor_.CoreOf({1, -1}).State(), CoreState::Running) << "the program still waits";
  // The program halts on its next look; any word of the board, written
  // until the core has seen one (a write before the core began its pause
  // has nothing to end), makes it look before the hour is over.
  script_ = Script::Halt;
  EXPECT_TRUE(test::Eventually([&] {
    HostWrite(0x80300000, 1);
    return monitor_.CoreOf({1, -1}).State() == CoreState::Halted;
  }));
}

// A debugger that records what the cores tell it; with `waitAtEntry` every
// program parks at its entry.
class RecordingDebugger final : public CoreDebugger {
 public:
  struct Park {
    CoreId id;
    HoldReason::Kind kind;
  };
  std::atomic<bool> waitAtEntry{true};
  bool ProgramStarting(Core&, cores::CoreModel&) override { return waitAtEntry; }
  void CoreParked(Core& core, const HoldReason& reason) override {
    std::lock_guard<std::mutex> guard(lock_);
    parks_.push_back({core.Id(), reason.kind});
  }
  void ProgramEnded(Core& core) override {
    std::lock_guard<std::mutex> guard(lock_);
    ended_.push_back(core.Id());
  }
  std::vector<Park> Parks() {
    std::lock_guard<std::mutex> guard(lock_);
    return parks_;
  }
  std::size_t Ended() {
    std::lock_guard<std::mutex> guard(lock_);
    return ended_.size();
  }

 private:
  std::mutex lock_;
  std::vector<Park> parks_;
  std::vector<CoreId> ended_;
};

class MonitorDebugTest : public MonitorTest {
 protected:
  MonitorDebugTest() { monitor_.AttachDebugger(&debugger_); }
  ~MonitorDebugTest() override { monitor_.AttachDebugger(nullptr); }
  Core& Arm1() { return monitor_.CoreOf({1, -1}); }
  RecordingDebugger debugger_;
};

TEST_F(MonitorDebugTest, AProgramHeldAtItsEntryRunsOnlyWhenResumed) {
  script_ = Script::Halt;
  HostWrite(tk_arm_start_register(1), 1);
  ASSERT_TRUE(Arm1().WaitParked(std::chrono::seconds(30)));
  EXPECT_TRUE(Arm1().Parked());
  EXPECT_EQ(Arm1().State(), CoreState::Running);
  ASSERT_TRUE(test::Eventually([&] { return debugger_.Parks().size() == 1; }));
  EXPECT_EQ(debugger_.Parks()[0].kind, HoldReason::Kind::Entry);
  EXPECT_TRUE(Arm1().WithModel([](cores::CoreModel&) {})) << "a parked core's model is the debugger's";
  Arm1().ResumeFromPark(Core::Resume::Continue);
  EXPECT_TRUE(Settles({1, -1}, CoreState::Halted));
  EXPECT_EQ(debugger_.Ended(), 1u);
}

TEST_F(MonitorDebugTest, AHeldSpinningCoreParksAndGoesOnWhenResumed) {
  debugger_.waitAtEntry = false;
  script_ = Script::Spin;
  HostWrite(tk_arm_start_register(1), 1);
  ASSERT_TRUE(test::Eventually([&] { return Starts().size() == 1; }));
  EXPECT_FALSE(Arm1().WithModel([](cores::CoreModel&) {})) << "a running core's model is its own";
  Arm1().Hold();
  ASSERT_TRUE(Arm1().WaitParked(std::chrono::seconds(30)));
  // The debugger hears of the park just after the core has parked.
  ASSERT_TRUE(test::Eventually([&] { return debugger_.Parks().size() == 1; }));
  EXPECT_EQ(debugger_.Parks()[0].kind, HoldReason::Kind::Held);
  Arm1().ResumeFromPark(Core::Resume::Continue);
  EXPECT_TRUE(test::Eventually([&] { return !Arm1().Parked(); }));
  EXPECT_EQ(Arm1().State(), CoreState::Running);
  // A reset stops it, parked or not.
  Arm1().Hold();
  ASSERT_TRUE(Arm1().WaitParked(std::chrono::seconds(30)));
  monitor_.StopAll();
  EXPECT_EQ(Arm1().State(), CoreState::Idle);
  EXPECT_FALSE(Arm1().Parked());
  EXPECT_EQ(debugger_.Ended(), 1u);
}

TEST_F(MonitorDebugTest, AFaultParksTheCoreTellsTheFaultAndEndsItWhenResumed) {
  debugger_.waitAtEntry = false;
  script_ = Script::Fault;
  HostWrite(tk_arm_start_register(1), 1);
  ASSERT_TRUE(test::Eventually([&] { return debugger_.Parks().size() == 1; }));
  EXPECT_EQ(debugger_.Parks()[0].kind, HoldReason::Kind::Faulted);
  EXPECT_EQ(Notes().size(), 1u) << "the fault line comes when the core stops at the fault";
  EXPECT_EQ(memory_.Read32(cores::ExchangeBlockOf({1, -1}) + TK_XB_FAULT_TAG), TK_FAULT_TAG);
  Arm1().ResumeFromPark(Core::Resume::Continue);
  EXPECT_TRUE(Settles({1, -1}, CoreState::Faulted));
  EXPECT_EQ(Notes().size(), 1u) << "and only then";
}

TEST_F(MonitorDebugTest, ADebuggerThatGoesLetsAParkedCoreGoOn) {
  script_ = Script::Halt;
  HostWrite(tk_arm_start_register(1), 1);
  ASSERT_TRUE(Arm1().WaitParked(std::chrono::seconds(30)));
  monitor_.AttachDebugger(nullptr);
  EXPECT_TRUE(Settles({1, -1}, CoreState::Halted));
}

// The ARM cores build their models ahead when the board asks, each once: a
// start then runs on the model already there.
TEST_F(MonitorTest, ArmCoresBuildTheirModelsAheadAndKeepThem) {
  monitor_.BuildArmModels();
  ASSERT_TRUE(test::Eventually([&] { return Built().size() == 1 + TK_CLUSTERS; }));
  for (const CoreId& id : Built()) EXPECT_FALSE(id.IsVx()) << id.Name();
  monitor_.BuildArmModels();
  HostWrite(tk_arm_start_register(2), 1);
  ASSERT_TRUE(test::Eventually([&] { return Starts().size() == 1; }));
  ASSERT_TRUE(Settles({2, -1}, CoreState::Halted));
  EXPECT_EQ(Built().size(), 1u + TK_CLUSTERS) << "a model was made twice";
}

}  // namespace
}  // namespace tk::sim::monitor
