// The board debugger over real ARM cores under a real monitor: what the
// debugger writes into code is what every core runs next, also a core that
// had translated the old words and runs them at its own addresses.
#include "debug/board_debugger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "eventually.h"
#include "hw/board_bus.h"
#include "monitor/monitor.h"
#include "tk40912/board_map.h"

namespace tk::sim::debug {
namespace {

// The shared loop, at an absolute address every core reaches: r0 = 1,
// store it where r1 points, again.
constexpr std::uint32_t kLoop = 0xE0000000u + TK_UPPER_MEMORY + 0x1000;  // cluster 3's upper memory
constexpr std::uint32_t kMovR0One = 0xE3A00001;
constexpr std::uint32_t kMovR0Two = 0xE3A00002;

std::uint32_t Movw(unsigned reg, std::uint32_t value) {
  return 0xE3000000 | ((value >> 12) & 0xF) << 16 | reg << 12 | (value & 0xFFF);
}
std::uint32_t Movt(unsigned reg, std::uint32_t value) {
  return 0xE3400000 | ((value >> 28) & 0xF) << 16 | reg << 12 | ((value >> 16) & 0xFFF);
}

class BoardDebuggerTest : public ::testing::Test {
 protected:
  BoardDebuggerTest() : monitor_(bus_, decoder_, [](const std::string&) {}) {
    decoder_.Freeze();
    EXPECT_TRUE(board_.Connect(std::chrono::seconds(10)));
  }
  void Place(std::uint32_t at, std::initializer_list<std::uint32_t> words) {
    for (std::uint32_t word : words) {
      memory_.Write32(at, word);
      at += 4;
    }
  }
  // Where a cluster's ARM core stores: one word each, beside the loop.
  static std::uint32_t TargetOf(int cluster) { return kLoop + 0x1000 + 4u * static_cast<std::uint32_t>(cluster); }
  // Starts cluster `cluster`'s ARM core: its start stub points r1 at its
  // own word and jumps to the shared loop.
  void StartOn(int cluster) {
    Place(tk_cluster_space(cluster), {Movw(1, TargetOf(cluster)), Movt(1, TargetOf(cluster)), 0xE51FF004, kLoop});
    bus_.Write32(tk_arm_start_register(cluster), 1);
  }
  unsigned ThreadOf(cores::CoreId id) {
    for (unsigned i = 0; i < monitor::Monitor::kCoreCount; ++i) {
      if (monitor_.CoreAt(i).Id() == id) return i + 1;
    }
    return 0;
  }

  hw::BusMemory memory_;
  hw::WindowDecoder decoder_;
  hw::BoardBus bus_{memory_, decoder_};
  monitor::Monitor monitor_;
  BoardDebugger board_{monitor_, false, [] {}};
};

TEST_F(BoardDebuggerTest, CodeWrittenThroughOneCoreIsWhatEveryCoreRunsNext) {
  Place(kLoop, {kMovR0One, 0xE5810000 /* str r0, [r1] */, 0xEAFFFFFC /* b kLoop */});
  board_.Resume(0, true);  // a debugger that connects holds the board
  StartOn(1);
  StartOn(2);
  ASSERT_TRUE(test::Eventually([&] { return memory_.Read32(TargetOf(1)) == 1 && memory_.Read32(TargetOf(2)) == 1; }))
      << "the cores never ran the loop";

  ASSERT_TRUE(board_.HoldAll(std::chrono::seconds(10)));
  const std::vector<std::uint8_t> two = {0x02, 0x00, 0xA0, 0xE3};
  ASSERT_TRUE(board_.WriteMemory(ThreadOf({1, -1}), kLoop, two));
  EXPECT_EQ(memory_.Read32(kLoop), kMovR0Two);
  memory_.Write32(TargetOf(1), 0);
  memory_.Write32(TargetOf(2), 0);
  board_.Resume(0, true);

  EXPECT_TRUE(test::Eventually([&] { return memory_.Read32(TargetOf(1)) == 2; })) << "the core written through";
  EXPECT_TRUE(test::Eventually([&] { return memory_.Read32(TargetOf(2)) == 2; }))
      << "the other core still runs the code it translated before the write";
}

TEST_F(BoardDebuggerTest, CodeWrittenWhileTheCoresRunReachesThemBetweenTwoSlices) {
  // The engine is never told from another thread while it runs its
  // translated code; each core drops it on its own thread.
  Place(kLoop, {kMovR0One, 0xE5810000 /* str r0, [r1] */, 0xEAFFFFFC /* b kLoop */});
  board_.Resume(0, true);
  StartOn(1);
  StartOn(2);
  ASSERT_TRUE(test::Eventually([&] { return memory_.Read32(TargetOf(1)) == 1 && memory_.Read32(TargetOf(2)) == 1; }))
      << "the cores never ran the loop";

  const std::vector<std::uint8_t> two = {0x02, 0x00, 0xA0, 0xE3};
  ASSERT_TRUE(board_.WriteMemory(ThreadOf({1, -1}), kLoop, two));
  EXPECT_TRUE(test::Eventually([&] { return memory_.Read32(TargetOf(1)) == 2; })) << "the core written through";
  EXPECT_TRUE(test::Eventually([&] { return memory_.Read32(TargetOf(2)) == 2; })) << "the other core";
}

TEST_F(BoardDebuggerTest, TwoCoresAtOneBreakpointAreToldOneAtATimeAsTheirThreadsRun) {
  Place(kLoop, {kMovR0One, 0xE5810000 /* str r0, [r1] */, 0xEAFFFFFC /* b kLoop */});
  ASSERT_TRUE(board_.AddBreakpoint({kLoop + 4, false}));
  board_.Resume(0, true);
  StartOn(1);
  StartOn(2);
  std::optional<StopEvent> first;
  ASSERT_TRUE(test::Eventually([&] { return (first = board_.TakeStop()).has_value(); }));
  ASSERT_TRUE(test::Eventually([&] { return board_.StopWaiting(); })) << "the second core never reached the breakpoint";
  ASSERT_TRUE(board_.HoldAll(std::chrono::seconds(10)));
  const unsigned stepped = first->thread;
  const unsigned other = stepped == ThreadOf({1, -1}) ? ThreadOf({2, -1}) : ThreadOf({1, -1});

  // The first steps past its breakpoint alone: its step is what is told,
  // the other's breakpoint waits.
  board_.RemoveBreakpoint(kLoop + 4);
  board_.Resume(ResumeRequest{stepped, {}, false});
  std::optional<StopEvent> step;
  ASSERT_TRUE(test::Eventually([&] { return (step = board_.TakeStop()).has_value(); }));
  EXPECT_EQ(step->thread, stepped);
  EXPECT_EQ(step->reason.kind, monitor::HoldReason::Kind::Step);
  ASSERT_TRUE(board_.AddBreakpoint({kLoop + 4, false}));

  // Everyone goes on: the other core's stop is told before anything runs.
  board_.Resume(ResumeRequest{0, {}, true});
  const std::optional<StopEvent> pending = board_.TakeStop();
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->thread, other);
  EXPECT_EQ(pending->reason.stop.kind, cores::DebugStop::Kind::Breakpoint);
  EXPECT_EQ(board_.Registers(other)->at(15), kLoop + 4);
  EXPECT_EQ(board_.Registers(stepped)->at(15), kLoop + 8) << "the stepped core is one instruction on, and no further";
}

}  // namespace
}  // namespace tk::sim::debug
