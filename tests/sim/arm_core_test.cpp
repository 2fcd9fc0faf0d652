// An ARM core model over real bus memory: real machine code, the core's own
// map, its identity, its faults and its register windows.
#include "cores/arm_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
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
constexpr std::uint32_t kReadPmcrIntoR0 = 0xEE190F1C;   // mrc p15, 0, r0, c9, c12, 0: no such register here
constexpr std::uint32_t kReadCp14IntoR0 = 0xEE100E10;   // mrc p14, 0, r0, c0, c0, 0
constexpr std::uint32_t kReadCp7IntoR0 = 0xEE100710;    // mrc p7, 0, r0, c0, c0, 0
constexpr std::uint32_t kCdpCp4 = 0xEE000400;           // cdp p4, 0, c0, c0, c0, 0
constexpr std::uint32_t kWfe = 0xE320F002;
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
                  "supervisor call, which the board does not serve (exception 2)"},
        // Coprocessor registers the board does not have stop the program at
        // the access, never the board host.
        FaultCase{"UnknownCp15Register", {MovR0(1), kReadPmcrIntoR0, kWfi}, 0x804, 0x804, "undefined instruction"},
        FaultCase{"DebugCoprocessor", {kReadCp14IntoR0, kWfi}, 0x800, 0x800, "undefined instruction"},
        FaultCase{"NoSuchCoprocessor", {MovR0(1), MovR0(2), kReadCp7IntoR0, kWfi}, 0x808, 0x808,
                  "undefined instruction"},
        FaultCase{"CoprocessorOperation", {kCdpCp4, kWfi}, 0x800, 0x800, "undefined instruction"},
        FaultCase{"Breakpoint", {MovR0(1), 0xE1200070}, 0x804, 0x804,
                  "breakpoint instruction, which the board does not serve"},
        // A word load whose last byte is on the next page: local memory ends there.
        FaultCase{"LoadAcrossTheEndOfMemory",
                  {MovwR1(0x3FFFE), MovtR1(0x3FFFE), kLoadR0FromR1},
                  0x808,
                  0x3FFFE,
                  "read of an unmapped address"},
        FaultCase{"BranchIntoARegisterWindow",
                  {MovwR1(0x80000), MovtR1(0x80000), 0xE12FFF11},  // bx r1
                  0x80000,
                  0x80000,
                  "instruction fetch from a register window"}),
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

// What a start code or newlib may ask of the system registers, read back
// into memory: FPEXC (through VMRS, which the engine leaves to the core),
// CPACR, the counter's frequency, and a thread ID register written first.
TEST_F(ArmCoreTest, SystemRegistersAnswerAsOnTheBoardsCores) {
  Place(0x60000800, {
                        0xEEF80A10,              // vmrs r0, fpexc
                        0xEE111F50,              // mrc p15, 0, r1, c1, c0, 2 (CPACR)
                        0xEE1E2F10,              // mrc p15, 0, r2, c14, c0, 0 (CNTFRQ)
                        MovR0(0) | 0x3000 | 77,  // mov r3, #77
                        0xEE0D3F50,              // mcr p15, 0, r3, c13, c0, 2 (TPIDRURW)
                        0xEE1D4F50,              // mrc p15, 0, r4, c13, c0, 2
                        0xE3A05A01,              // mov r5, #0x1000
                        0xE885001F,              // stm r5, {r0-r4}
                        kWfi,
                    });
  ArmCore core({-1, -1}, memory_, devices_);
  core.Prepare(0x800);
  ASSERT_EQ(RunToEnd(core).end, SliceEnd::Halted);
  EXPECT_EQ(memory_.Read32(0x60001000), 0x40000000u) << "FPEXC: VFP enabled";
  EXPECT_EQ(memory_.Read32(0x60001004), 0x00F00000u) << "CPACR: CP10 and CP11 open";
  EXPECT_EQ(memory_.Read32(0x60001008), 100000000u) << "CNTFRQ";
  EXPECT_EQ(memory_.Read32(0x6000100C), 77u);
  EXPECT_EQ(memory_.Read32(0x60001010), 77u) << "TPIDRURW keeps what was written";
}

// A program entered in Thumb state (entry bit 0) runs as Thumb and faults
// at its own Thumb address.
TEST_F(ArmCoreTest, AThumbEntryRunsThumbCode) {
  // movs r0, #9; ldr r1, [pc, #4]; str r0, [r1]; udf #0; .word 0x1000
  Place(0x60000800, {0x49012009, 0xDE006008, 0x00001000});
  ArmCore core({-1, -1}, memory_, devices_);
  core.Prepare(0x801);
  const SliceResult slice = RunToEnd(core);
  ASSERT_EQ(slice.end, SliceEnd::Faulted);
  EXPECT_EQ(memory_.Read32(0x60001000), 9u);
  EXPECT_EQ(slice.fault.pc, 0x806u);
  EXPECT_EQ(slice.fault.cause, "undefined instruction");
}

// A `wfe` ends the slice as a wait; the pauses grow while the word stays as
// it is, and the program goes on once it changes.
TEST_F(ArmCoreTest, WfeWaitsWithGrowingPausesUntilTheWordChanges) {
  // loop: ldr r0, [r1]; cmp r0, #0; wfeeq; beq loop; wfi
  Place(0x60000800, {MovwR1(0x2000), MovtR1(0x2000), kLoadR0FromR1, 0xE3500000, kWfe & 0x0FFFFFFF,
                     0x0AFFFFFB, kWfi});
  ArmCore core({-1, -1}, memory_, devices_);
  core.Prepare(0x800);
  std::chrono::microseconds longest{0};
  for (int i = 0; i < 20; ++i) {
    const SliceResult slice = core.RunSlice(1 << 16);
    ASSERT_EQ(slice.end, SliceEnd::Waiting) << i;
    EXPECT_GE(slice.pause, ArmCore::kFirstWaitPause);
    EXPECT_LE(slice.pause, ArmCore::kLongestWaitPause);
    if (i == 0) {
      EXPECT_EQ(slice.pause, ArmCore::kFirstWaitPause) << "a new wait starts short";
      // The wait says where it is and which word its loop reads.
      EXPECT_EQ(std::string(slice.waitsFor), "wfe");
      EXPECT_EQ(slice.waitPc, 0x810u);
      EXPECT_TRUE(slice.watched);
      EXPECT_EQ(slice.waitValue, 0x2000u);  // the core's address of bus word 0x60002000
    }
    longest = std::max(longest, slice.pause);
  }
  EXPECT_EQ(longest, ArmCore::kLongestWaitPause) << "a wait that finds nothing grows to the longest pause";
  memory_.Write32(0x60002000, 1);
  SliceResult slice;
  for (int i = 0; i < 100 && (slice = core.RunSlice(1 << 16)).end != SliceEnd::Halted; ++i) {
  }
  EXPECT_EQ(slice.end, SliceEnd::Halted);
}

// An interrupt that arrives while no slice runs ends the next slice at once:
// a stop is never lost between slices.
TEST_F(ArmCoreTest, AnInterruptBetweenSlicesEndsTheNextSlice) {
  Place(0x60000800, {kBranchToSelf});
  ArmCore core({-1, -1}, memory_, devices_);
  core.Prepare(0x800);
  core.Interrupt();
  std::atomic<bool> ended{false};
  // Should the interrupt be lost, a second one ends the endless slice so
  // that the test fails instead of hanging.
  std::thread watchdog([&] {
    for (int i = 0; i < 1000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) core.Interrupt();
  });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(core.RunSlice(~std::uint64_t{0}).end, SliceEnd::Running);
  ended = true;
  watchdog.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10)) << "the first interrupt was lost";
}

// LDREX/STREX increments of one word by four cores on four threads: with
// the board's shared exclusive monitor none is lost.
TEST_F(ArmCoreTest, ExclusiveIncrementsOfFourCoresAreAtomic) {
  constexpr std::uint32_t kIncrements = 100000;
  constexpr std::uint32_t kCounter = 0x80300000;  // cluster 0's shared memory, reached by every core
  // r1 = counter, r2 = count; loop: ldrex r0,[r1]; add r0,r0,#1; strex r3,r0,[r1];
  // cmp r3,#0; bne loop; subs r2,r2,#1; bne loop; wfi
  const std::initializer_list<std::uint32_t> code = {
      MovwR1(kCounter), MovtR1(kCounter), 0xE3002000 | ((kIncrements & 0xF000) << 4) | (kIncrements & 0xFFF),
      0xE3402000 | ((kIncrements >> 12) & 0xF0000) | ((kIncrements >> 16) & 0xFFF), 0xE1910F9F, 0xE2800001,
      0xE1813F90, 0xE3530000, 0x1AFFFFFA, 0xE2522001, 0x1AFFFFF8, kWfi};
  ArmExclusives exclusives;
  std::vector<std::unique_ptr<ArmCore>> cores;
  for (int cluster = 0; cluster < 4; ++cluster) {
    Place(tk_cluster_space(cluster) + 0x800, code);
    cores.push_back(std::make_unique<ArmCore>(CoreId{cluster, -1}, memory_, devices_, &exclusives));
    cores.back()->Prepare(0x800);
  }
  std::vector<std::thread> threads;
  std::atomic<int> halted{0};
  for (auto& core : cores) {
    threads.emplace_back([&, model = core.get()] {
      if (RunToEnd(*model).end == SliceEnd::Halted) ++halted;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(halted, 4);
  EXPECT_EQ(memory_.Read32(kCounter), 4 * kIncrements);
}

// A debugger's breakpoints and watchpoints: the core stops before the
// instruction, and the program's memory keeps its words.
class ArmDebugPoints : public ArmCoreTest {
 protected:
  // Cluster 2's local 0x800: r0 = 7, r1 = local 0x2000, str r0, [r1], wfi.
  static constexpr std::uint32_t kStoreAt = 0x80C;
  static constexpr std::uint32_t kTarget = 0x2000;
  static constexpr std::uint32_t kTargetBus = 0xC0002000;
  void SetUp() override {
    Place(0xC0000800, {MovR0(7), MovwR1(kTarget), MovtR1(kTarget), kStoreR0AtR1, kWfi});
    core_.Prepare(0x800);
  }
  ArmCore core_{{2, -1}, memory_, devices_};
  CoreDebug& debug_ = *core_.Debug();
};

TEST_F(ArmDebugPoints, ABreakpointStopsBeforeItsInstructionWithTheMemoryUnpatched) {
  debug_.SetDebugPoints({{kStoreAt, false}}, {});
  EXPECT_EQ(RunToEnd(core_).end, SliceEnd::Stopped);
  EXPECT_EQ(debug_.ProgramCounter(), kStoreAt);
  EXPECT_EQ(debug_.LastStop().kind, DebugStop::Kind::Breakpoint);
  EXPECT_EQ(memory_.Read32(0xC0000800 + (kStoreAt - 0x800)), kStoreR0AtR1);
  EXPECT_EQ(memory_.Read32(kTargetBus), 0u);
  EXPECT_EQ(debug_.ReadRegisters()[0], 7u);
  // Gone again, one step runs the store itself.
  debug_.SetDebugPoints({}, {});
  EXPECT_EQ(core_.Step().end, SliceEnd::Running);
  EXPECT_EQ(debug_.ProgramCounter(), kStoreAt + 4);
  EXPECT_EQ(memory_.Read32(kTargetBus), 7u);
  EXPECT_EQ(RunToEnd(core_).end, SliceEnd::Halted);
}

TEST_F(ArmDebugPoints, AWriteWatchpointStopsAtTheStoreBeforeItWrites) {
  debug_.SetDebugPoints({}, {{kTarget + 2, 2, WatchKind::Write}});
  EXPECT_EQ(RunToEnd(core_).end, SliceEnd::Stopped);
  EXPECT_EQ(debug_.ProgramCounter(), kStoreAt);
  EXPECT_EQ(debug_.LastStop().kind, DebugStop::Kind::Watchpoint);
  EXPECT_EQ(debug_.LastStop().address, kTarget + 2);
  EXPECT_EQ(memory_.Read32(kTargetBus), 0u);
  debug_.SetDebugPoints({}, {});
  EXPECT_EQ(RunToEnd(core_).end, SliceEnd::Halted);
  EXPECT_EQ(memory_.Read32(kTargetBus), 7u);
}

TEST_F(ArmDebugPoints, AReadWatchpointLetsTheStorePassAndTheWatchedPageStaysMemory) {
  debug_.SetDebugPoints({}, {{kTarget, 4, WatchKind::Read}});
  EXPECT_EQ(RunToEnd(core_).end, SliceEnd::Halted);
  EXPECT_EQ(memory_.Read32(kTargetBus), 7u);
  EXPECT_TRUE(devices_.writes.empty());
}

TEST_F(ArmDebugPoints, RegistersWrittenByTheDebuggerAreWhatTheProgramSees) {
  debug_.SetDebugPoints({{kStoreAt, false}}, {});
  ASSERT_EQ(RunToEnd(core_).end, SliceEnd::Stopped);
  ASSERT_TRUE(debug_.WriteRegister(0, 0x55));
  EXPECT_FALSE(debug_.WriteRegister(82, 1));  // past fpscr
  debug_.SetDebugPoints({}, {});
  EXPECT_EQ(RunToEnd(core_).end, SliceEnd::Halted);
  EXPECT_EQ(memory_.Read32(kTargetBus), 0x55u);
}

// A watched store that also writes its base register back: the stop leaves
// the register as it was before the instruction, so that running on (or
// gdb's step over it) moves it once.
struct WritebackCase {
  const char* what;
  std::uint32_t store;   // str r0, with writeback of r1
  std::uint32_t target;  // the address it writes
};

class WatchedWriteback : public ArmCoreTest, public ::testing::WithParamInterface<WritebackCase> {};

TEST_P(WatchedWriteback, StopsWithTheBaseRegisterUntouchedAndMovesItOnce) {
  const WritebackCase& c = GetParam();
  Place(0xC0000800, {MovR0(7), MovwR1(0x2000), MovtR1(0x2000), c.store, kWfi});
  ArmCore core({2, -1}, memory_, devices_);
  CoreDebug& debug = *core.Debug();
  core.Prepare(0x800);
  debug.SetDebugPoints({}, {{c.target, 4, WatchKind::Write}});
  ASSERT_EQ(RunToEnd(core).end, SliceEnd::Stopped);
  EXPECT_EQ(debug.ProgramCounter(), 0x80Cu);
  EXPECT_EQ(debug.ReadRegisters()[1], 0x2000u) << "the base register moved before the store";
  EXPECT_EQ(memory_.Read32(0xC0000000 + c.target), 0u);
  debug.SetDebugPoints({}, {});
  EXPECT_EQ(core.Step().end, SliceEnd::Running);
  EXPECT_EQ(debug.ReadRegisters()[1], 0x2004u);
  EXPECT_EQ(memory_.Read32(0xC0000000 + c.target), 7u);
}

INSTANTIATE_TEST_SUITE_P(Stores, WatchedWriteback,
                         ::testing::Values(WritebackCase{"post_indexed", 0xE4810004, 0x2000},
                                           WritebackCase{"pre_indexed", 0xE5A10004, 0x2004}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tk::sim::cores
