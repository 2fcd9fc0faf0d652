// An ARM core model over real bus memory: real machine code, the core's own
// map, its identity, its faults and its register windows.
#include "cores/arm_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <thread>
#include <vector>

namespace tk::sim::cores {
namespace {

// A few ARM instructions, encoded by hand.
constexpr std::uint32_t kWfi = 0xE320F003;
constexpr std::uint32_t kBranchToSelf = 0xEAFFFFFE;
constexpr std::uint32_t kUndefined = 0xE7F000F0;
constexpr std::uint32_t kReadMpidrIntoR0 = 0xEE100FB0;  // mrc p15, 0, r0, c0, c0, 5
constexpr std::uint32_t kStoreR0AtR1 = 0xE5810000;      // str r0, [r1]
constexpr std::uint32_t kLoadR0FromR1 = 0xE5910000;     // ldr r0, [r1]
constexpr std::uint32_t MovR0(std::uint32_t imm8) { return 0xE3A00000 | imm8; }
// movw/movt r1, the full 32-bit value.
constexpr std::uint32_t MovwR1(std::uint32_t value) {
  return 0xE3001000 | ((value & 0xF000) << 4) | (value & 0x0FFF);
}
constexpr std::uint32_t MovtR1(std::uint32_t value) {
  return 0xE3401000 | ((value >> 12) & 0xF0000) | ((value >> 16) & 0x0FFF);
}

class RecordingDevices final : public DevicePort {
 public:
  std::uint32_t ReadDevice(std::uint32_t bus_address) override {
    reads.push_back(bus_address);
    return 0x5A5A0000 | (bus_address & 0xFFFF);
  }
  void WriteDevice(std::uint32_t bus_address, std::uint32_t value) override { writes.push_back({bus_address, value}); }
  std::vector<std::uint32_t> reads;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
};

class ArmCoreTest : public ::testing::Test {
 protected:
  // Places `code` at the core's local address `at` (bus address `bus`).
  void Place(std::uint32_t bus, std::initializer_list<std::uint32_t> code) {
    for (std::uint32_t word : code) {
      memory_.Write32(bus, word);
      bus += 4;
    }
  }
  // Runs until the model leaves Running (bounded).
  SliceResult RunToEnd(ArmCore& core) {
    for (int i = 0; i < 1000; ++i) {
      const SliceResult slice = core.RunSlice(1 << 16);
      if (slice.end != SliceEnd::Running) return slice;
    }
    return {SliceEnd::Running, {}, {}};
  }
  hw::BusMemory memory_;
  RecordingDevices devices_;
};

TEST_F(ArmCoreTest, ClusterCoreRunsFromLocalMemoryStoresIntoCentralSpaceAndHaltsAtWfi) {
  ArmCore core({2, -1}, memory_, devices_);
  // Cluster 2's local address 0x800 is bus 0xC0000800.
  Place(0xC0000800, {MovR0(7), MovwR1(0x60060584), MovtR1(0x60060584), kStoreR0AtR1, kWfi, kUndefined});
  core.Prepare(0x800);
  const SliceResult slice = RunToEnd(core);
  EXPECT_EQ(slice.end, SliceEnd::Halted);
  EXPECT_EQ(memory_.Read32(0x60060584), 7u);
}

TEST_F(ArmCoreTest, EachCoreReadsItsOwnClusterFromMpidr) {
  for (int cluster : {-1, 0, 3}) {
    const std::uint32_t local = cluster < 0 ? 0x60000000 : tk_cluster_space(cluster);
    // Writes MPIDR to local address 0x1000.
    Place(local + 0x800, {kReadMpidrIntoR0, MovwR1(0x1000), MovtR1(0x1000), kStoreR0AtR1, kWfi});
    ArmCore core({cluster, -1}, memory_, devices_);
    core.Prepare(0x800);
    ASSERT_EQ(RunToEnd(core).end, SliceEnd::Halted) << cluster;
    EXPECT_EQ((memory_.Read32(local + 0x1000) >> 8) & 0xFF, static_cast<std::uint32_t>(cluster + 1)) << cluster;
  }
}

struct FaultCase {
  const char* what;
  std::vector<std::uint32_t> code;  // at local 0x800 of cluster 0's ARM core
  std::uint32_t pc;
  std::uint32_t address;
  const char* cause;
};

class ArmCoreFaults : public ArmCoreTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ArmCoreFaults, StopTheCoreWithPcCauseAndAddress) {
  std::uint32_t at = 0x80000800;
  for (std::uint32_t word : GetParam().code) {
    memory_.Write32(at, word);
    at += 4;
  }
  ArmCore core({0, -1}, memory_, devices_);
  core.Prepare(0x800);
  const SliceResult slice = RunToEnd(core);
  ASSERT_EQ(slice.end, SliceEnd::Faulted);
  EXPECT_EQ(slice.fault.pc, GetParam().pc);
  EXPECT_EQ(slice.fault.address, GetParam().address);
  EXPECT_EQ(slice.fault.cause, GetParam().cause);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArmCoreFaults,
    ::testing::Values(
        FaultCase{"UndefinedInstruction", {MovR0(1), kUndefined}, 0x804, 0x804, "undefined instruction"},
        // Local 0x40000..0x7FFFF is no memory of a cluster ARM core.
        FaultCase{"ReadBeyondLocalMemory",
                  {MovwR1(0x40000), MovtR1(0x40000), kLoadR0FromR1},
                  0x808,
                  0x40000,
                  "read of an unmapped address"},
        FaultCase{"WriteBetweenSpaces",
                  {MovwR1(0x20000000), MovtR1(0x20000000), kStoreR0AtR1},
                  0x808,
                  0x20000000,
                  "write to an unmapped address"},
        FaultCase{"SupervisorCall", {0xEF000000}, 0x800, 0x800,
                  "supervisor call, which the board does not serve (exception 2)"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ArmCoreTest, RegisterWindowWordsGoThroughTheDevicePort) {
  // Cluster 1's VX start register, by its absolute address; then a read of it.
  Place(0xA0000800, {MovR0(5), MovwR1(0xA00CA018), MovtR1(0xA00CA018), kStoreR0AtR1, kLoadR0FromR1,
                     MovwR1(0x2000), MovtR1(0x2000), kStoreR0AtR1, kWfi});
  ArmCore core({1, -1}, memory_, devices_);
  core.Prepare(0x800);
  ASSERT_EQ(RunToEnd(core).end, SliceEnd::Halted);
  ASSERT_EQ(devices_.writes.size(), 1u);
  EXPECT_EQ(devices_.writes[0].first, 0xA00CA018u);
  EXPECT_EQ(devices_.writes[0].second, 5u);
  EXPECT_EQ(memory_.Read32(0xA0002000), 0x5A5AA018u);  // what the port answered
}

TEST_F(ArmCoreTest, ANewPrepareRunsTheNewCodeNotTheTranslatedOld) {
  ArmCore core({-1, -1}, memory_, devices_);
  auto program = [&](std::uint32_t value) {
    Place(0x60000800, {MovR0(value), MovwR1(0x1000), MovtR1(0x1000), kStoreR0AtR1, kWfi});
    core.Prepare(0x800);
    EXPECT_EQ(RunToEnd(core).end, SliceEnd::Halted);
    return memory_.Read32(0x60001000);
  };
  EXPECT_EQ(program(11), 11u);
  EXPECT_EQ(program(22), 22u);  // same addresses, new code
}

TEST_F(ArmCoreTest, InterruptEndsTheSliceOfAProgramThatNeverEnds) {
  Place(0x60000800, {kBranchToSelf});
  ArmCore core({-1, -1}, memory_, devices_);
  core.Prepare(0x800);
  std::thread interrupter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    core.Interrupt();
  });
  // An endless budget: only the interrupt can end this slice.
  const SliceResult slice = core.RunSlice(~std::uint64_t{0});
  interrupter.join();
  EXPECT_EQ(slice.end, SliceEnd::Running);
}

}  // namespace
}  // namespace tk::sim::cores
