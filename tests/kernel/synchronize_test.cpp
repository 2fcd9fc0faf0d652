// Synchronizing with an interrupt's service routine, and waiting for the DPCs
// already queued: what a driver relies on to take a request away from its
// interrupt path safely.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "eventually.h"
#include "fake_function.h"
#include "tk_kernel/diagnostics.h"
#include "tk_kernel/machine.h"

namespace tk::test {
namespace {

// Checks that a routine run by KeSynchronizeExecution and the interrupt's service routine exclude
// each other, and that KeFlushQueuedDpcs outlasts a running DPC. Raising the fake function's line
// leads to Isr, which lowers it and queues Dpc; Dpc then holds until dpcMayEnd is set. The tests
// steer and watch this through the flags in Line, which SetUp resets before it connects the
// interrupt.
constexpr KIRQL kLevel = 7;

// The state is static because the callbacks are connected with null contexts, and atomic because
// the test and the interrupt path may touch it from different threads.
struct Line {
  static inline FakeFunction* function = nullptr;
  static inline std::atomic<int> serviced{0};
  static inline std::atomic<bool> inRoutine{false};
  static inline std::atomic<bool> overlapped{false};
  static inline std::atomic<bool> dpcStarted{false};
  static inline std::atomic<bool> dpcMayEnd{false};
  static inline std::atomic<bool> dpcEnded{false};
  static inline KDPC dpc;

  static BOOLEAN Isr(PKINTERRUPT, PVOID) {
    if (inRoutine) overlapped = true;
    // The interrupt is level sensitive, so a line left high would be served again and serviced
    // would pass 1.
    function->line->SetLevel(false);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    // Counted after the DPC is queued, so whoever sees the count knows the queueing is done.
    ++serviced;
    return TRUE;
  }
  static void Dpc(PKDPC, PVOID, PVOID, PVOID) {
    dpcStarted = true;
    while (!dpcMayEnd) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    dpcEnded = true;
  }
  // Raises the line from inside the routine and lingers: the service
  // routine must not run until the routine has returned.
  static BOOLEAN RaiseAndLinger(PVOID context) {
    inRoutine = true;
    *static_cast<KIRQL*>(context) = KeGetCurrentIrql();
    function->line->SetLevel(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Sampled while the lock is still held; once the routine returns, the pending interrupt may be
    // served at any moment.
    const bool quiet = serviced == 0;
    inRoutine = false;
    return quiet ? TRUE : FALSE;
  }
};

class Synchronize : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel::TakeViolations();
    Line::function = &function_;
    Line::serviced = 0;
    Line::inRoutine = false;
    Line::overlapped = false;
    Line::dpcStarted = false;
    Line::dpcMayEnd = false;
    Line::dpcEnded = false;
    // The DPC must be ready before the interrupt is connected, since Isr queues it.
    KeInitializeDpc(&Line::dpc, Line::Dpc, nullptr);
    machine_ = std::make_unique<kernel::Machine>();
    kernel::BoardConfig config;
    config.function = &function_;
    const int slot = machine_->PlugBoard(config);
    ASSERT_EQ(IoConnectInterrupt(&interrupt_, Line::Isr, nullptr, nullptr, kernel::Machine::InterruptVector(slot),
                                 kLevel, kLevel, LevelSensitive, FALSE, 1, FALSE),
              STATUS_SUCCESS);
  }
  void TearDown() override {
    // Releases a DPC that a test which stopped early left looping, before the interrupt and
    // machine it came from are taken down.
    Line::dpcMayEnd = true;
    if (interrupt_ != nullptr) IoDisconnectInterrupt(interrupt_);
    machine_.reset();
    EXPECT_EQ(kernel::TakeViolations(), std::vector<std::string>{});
  }

  FakeFunction function_;
  std::unique_ptr<kernel::Machine> machine_;
  PKINTERRUPT interrupt_ = nullptr;
};

TEST_F(Synchronize, TheRoutineRunsAtTheInterruptLevelAndExcludesTheServiceRoutine) {
  KIRQL seen = PASSIVE_LEVEL;
  // The call hands back the routine's own result, so TRUE means no service ran during the 20 ms of
  // lingering.
  EXPECT_EQ(KeSynchronizeExecution(interrupt_, Line::RaiseAndLinger, &seen), TRUE)
      << "the service routine ran while the routine held the interrupt's lock";
  EXPECT_EQ(seen, kLevel);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  Line::dpcMayEnd = true;
  ASSERT_TRUE(Eventually([] { return Line::serviced == 1; })) << "the interrupt is served once the lock is free";
  EXPECT_FALSE(Line::overlapped);
}

TEST_F(Synchronize, FlushingQueuedDpcsReturnsOnlyOnceTheRunningOneHasEnded) {
  function_.line->SetLevel(true);
  // The DPC has to be running before the flush starts; otherwise the flush could find nothing to
  // wait for.
  ASSERT_TRUE(Eventually([] { return Line::dpcStarted.load(); }));
  std::atomic<bool> flushed{false};
  bool endedAtFlush = false;
  std::thread flusher([&] {
    KeFlushQueuedDpcs();
    endedAtFlush = Line::dpcEnded;
    flushed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Read before the DPC is released, so true here can only mean that the flush returned while the
  // DPC was still running.
  const bool flushedEarly = flushed;
  Line::dpcMayEnd = true;
  // The join also makes the plain bool endedAtFlush readable here without a race.
  flusher.join();
  EXPECT_FALSE(flushedEarly);
  EXPECT_TRUE(endedAtFlush);
}

}  // namespace
}  // namespace tk::test
