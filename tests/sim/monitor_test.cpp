// The on-board monitor: which words start which core, what a reset and the
// init code's start do to running cores, and what the board tells of a fault.
// The cores run scripted models here, so that each rule is seen on its own.
#include "monitor/monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "eventually.h"

namespace tk::sim::monitor {
namespace {

using cores::CoreId;
using cores::SliceEnd;
using cores::SliceResult;

enum class Script { Spin, Halt, Fault };

struct Started {
  CoreId id;
  std::uint32_t entry;
};

// Records every start; runs as the test's script says.
class ScriptedModel final : public cores::CoreModel {
 public:
  ScriptedModel(CoreId id, Script script, std::vector<Started>& log, std::mutex& lock)
      : id_(id), script_(script), log_(log), lock_(lock) {}
  void Prepare(std::uint32_t entry) override {
    std::lock_guard<std::mutex> guard(lock_);
    log_.push_back({id_, entry});
  }
  SliceResult RunSlice(std::uint64_t) override {
    switch (script_) {
      case Script::Halt: return {SliceEnd::Halted, {}, {}};
      case Script::Fault: return {SliceEnd::Faulted, {}, {0x00000864, 0x20000000, "write to an unmapped address"}};
      case Script::Spin: break;
    }
    while (!interrupted_) std::this_thread::yield();
    interrupted_ = false;
    return {SliceEnd::Running, {}, {}};
  }
  void Interrupt() override { interrupted_ = true; }

 private:
  CoreId id_;
  Script script_;
  std::vector<Started>& log_;
  std::mutex& lock_;
  std::atomic<bool> interrupted_{false};
};

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest()
      : monitor_(bus_, decoder_, [this](const std::string& line) { Note(line); },
                 [this](CoreId id) { return std::make_unique<ScriptedModel>(id, script_, starts_, lock_); }) {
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
  std::vector<Started> Starts() {
    std::lock_guard<std::mutex> guard(lock_);
    return starts_;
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
  std::vector<std::string> notes_;
  Script script_ = Script::Halt;
  Monitor monitor_;  // last: its cores stop before the rest goes
};

TEST_F(MonitorTest, CentralStartTakesTheCommandAndStartsAtTheAddress) {
  HostWrite(TK_CENTRAL_START_ADDRESS, 0x1000);
  HostWrite(TK_CENTRAL_START_COMMAND, 2);  // not the start command
  EXPECT_TRUE(Starts().empty());
  HostWrite(TK_CENTRAL_START_COMMAND, 3);
  ASSERT_TRUE(Settles({-1, -1}, CoreState::Halted));
  ASSERT_EQ(Starts().size(), 1u);
  EXPECT_EQ(Starts()[0].id, (CoreId{-1, -1}));
  EXPECT_EQ(Starts()[0].entry, 0x1000u);
  EXPECT_EQ(memory_.Read32(TK_CENTRAL_START_COMMAND), 0u) << "the request is taken";
}

TEST_F(MonitorTest, ClusterArmStartRegisterStartsThatClustersArmCoreAtZero) {
  HostWrite(tk_arm_start_register(3), 1);
  ASSERT_TRUE(Settles({3, -1}, CoreState::Halted));
  ASSERT_EQ(Starts().size(), 1u);
  EXPECT_EQ(Starts()[0].id, (CoreId{3, -1}));
  EXPECT_EQ(Starts()[0].entry, 0u);
  EXPECT_EQ(memory_.Read32(tk_arm_start_register(3)), 0u);
}

TEST_F(MonitorTest, VxStartRegisterStartsEveryCoreWhoseBitIsSet) {
  HostWrite(tk_vx_start_register(1), 0b1001);
  ASSERT_TRUE(Settles({1, 0}, CoreState::Halted));
  ASSERT_TRUE(Settles({1, 3}, CoreState::Halted));
  EXPECT_EQ(monitor_.CoreOf({1, 1}).State(), CoreState::Idle);
  EXPECT_EQ(monitor_.CoreOf({1, 2}).State(), CoreState::Idle);
  EXPECT_EQ(Starts().size(), 2u);
}

TEST_F(MonitorTest, AStartOfARunningCoreIsRefusedAndTold) {
  script_ = Script::Spin;
  HostWrite(tk_arm_start_register(0), 1);
  ASSERT_TRUE(test::Eventually([&] { return Starts().size() == 1; }));
  HostWrite(tk_arm_start_register(0), 1);
  EXPECT_EQ(monitor_.CoreOf({0, -1}).State(), CoreState::Running);
  ASSERT_EQ(Notes().size(), 1u);
  EXPECT_EQ(Notes()[0], "cluster 0, core -1 (0.-1): start ignored, the core is still running");
  monitor_.StopAll();
  EXPECT_EQ(monitor_.CoreOf({0, -1}).State(), CoreState::Idle);
  EXPECT_EQ(Starts().size(), 1u);
}

TEST_F(MonitorTest, InitCodeStartStopsTheCoresAndClearsEveryStatusWord) {
  script_ = Script::Spin;
  HostWrite(tk_vx_start_register(2), 0b0100);
  ASSERT_TRUE(test::Eventually([&] { return Starts().size() == 1; }));
  for (std::uint32_t block = 0x60060000; block < 0x60060A80; block += 128) memory_.Write32(block, 3);
  HostWrite(TK_INIT_CODE_START, 1);
  EXPECT_EQ(monitor_.CoreOf({2, 2}).State(), CoreState::Idle);
  for (std::uint32_t block = 0x60060000; block < 0x60060A80; block += 128) EXPECT_EQ(memory_.Read32(block), 0u);
  EXPECT_EQ(memory_.Read32(TK_INIT_CODE_START), 0u);
}

TEST_F(MonitorTest, AFaultStopsTheCoreAndNamesClusterCorePcCauseAndAddress) {
  script_ = Script::Fault;
  HostWrite(tk_arm_start_register(2), 1);
  ASSERT_TRUE(Settles({2, -1}, CoreState::Faulted));
  ASSERT_EQ(Notes().size(), 1u);
  EXPECT_EQ(Notes()[0],
            "cluster 2, core -1 (2.-1) stopped: write to an unmapped address at pc 0x00000864, address 0x20000000");
  // A faulted core can be started again.
  script_ = Script::Halt;
  HostWrite(tk_arm_start_register(2), 1);
  EXPECT_TRUE(Settles({2, -1}, CoreState::Halted));
}

}  // namespace
}  // namespace tk::sim::monitor
