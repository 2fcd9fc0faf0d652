// The DMA adapter (map registers, runs and the host memory a device may
// reach) and interrupt objects with their DPCs.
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

// Each test calls Plug for a machine with one board and its DMA adapter, then follows the life of
// a transfer: lock an MDL, allocate map registers, map, flush, free, unlock. TearDown hands the
// adapter back and checks that none is left.
class Adapter : public ::testing::Test {
 protected:
  // Clears violations left by earlier tests, so a later check sees this test's own. A failed
  // assertion here returns from Plug alone, and the calling test goes on.
  void Plug(ULONG scatterRunPages, ULONG limit) {
    kernel::TakeViolations();
    machine_ = std::make_unique<kernel::Machine>();
    kernel::BoardConfig config;
    config.function = &function_;
    config.scatterRunPages = scatterRunPages;
    config.mapRegisterLimit = limit;
    slot_ = machine_->PlugBoard(config);
    DEVICE_DESCRIPTION description{};
    description.Master = TRUE;
    description.ScatterGather = TRUE;
    adapter_ = IoGetDmaAdapter(machine_->PhysicalDevice(slot_), &description, &granted_);
    ASSERT_NE(adapter_, nullptr);
  }
  // The adapter goes back while the machine that issued it still exists, and the count is read
  // after both are gone. The null check covers a Plug that got no adapter.
  void TearDown() override {
    if (adapter_ != nullptr) adapter_->DmaOperations->PutDmaAdapter(adapter_);
    machine_.reset();
    EXPECT_EQ(kernel::CurrentObjectCounts().dmaAdapters, 0);
  }
  // Allocates map registers at DISPATCH_LEVEL and returns their base.
  PVOID Allocate(ULONG count, NTSTATUS* status) {
    // Static, so that the lambda can set it without a capture and still convert to the plain
    // function pointer the call takes. Clearing it makes a refused request return null instead of
    // the previous base.
    static PVOID base;
    base = nullptr;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    *status = adapter_->DmaOperations->AllocateAdapterChannel(
        adapter_, machine_->PhysicalDevice(slot_), count,
        [](PDEVICE_OBJECT, PIRP, PVOID mapRegisterBase, PVOID) {
          base = mapRegisterBase;
          // Gives up the channel but keeps the map registers, which stay allocated until Free.
          return DeallocateObjectKeepRegisters;
        },
        nullptr);
    KeLowerIrql(old);
    return base;
  }
  // The count must be the one given to Allocate for this base. Like the allocation, the release is
  // made at DISPATCH_LEVEL.
  void Free(PVOID base, ULONG count) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    adapter_->DmaOperations->FreeMapRegisters(adapter_, base, count);
    KeLowerIrql(old);
  }

  // Declared before machine_ so that it is destroyed later; the board configuration holds a plain
  // pointer to it.
  FakeFunction function_;
  std::unique_ptr<kernel::Machine> machine_;
  int slot_ = -1;
  PDMA_ADAPTER adapter_ = nullptr;
  ULONG granted_ = 0;
};

TEST_F(Adapter, ScatteredRunsBreakAtPagesAndAreReachableOnlyUntilFlushed) {
  Plug(1, 4);
  EXPECT_EQ(granted_, 4u);
  alignas(4096) static unsigned char buffer[4 * 4096];
  for (size_t i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<unsigned char>(i * 7);
  // The range covers buffer offsets 0x800 to 0x27FF. It touches three pages although it is two
  // pages long, hence three map registers.
  PMDL mdl = IoAllocateMdl(buffer + 0x800, 0x2000, FALSE, FALSE, nullptr);
  MmProbeAndLockPages(mdl, KernelMode, IoReadAccess);
  NTSTATUS status;
  PVOID base = Allocate(3, &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  ASSERT_NE(base, nullptr);

  std::vector<std::pair<ULONG64, ULONG>> runs;
  PUCHAR va = buffer + 0x800;
  ULONG remaining = 0x2000;
  while (remaining != 0) {
    // The length goes in as what is left and comes back as what this run covers. The remainder
    // falls from 0x2000 to 0x1800, then 0x800, then 0.
    ULONG length = remaining;
    PHYSICAL_ADDRESS physical = adapter_->DmaOperations->MapTransfer(adapter_, mdl, base, va, &length, TRUE);
    runs.emplace_back(static_cast<ULONG64>(physical.QuadPart), length);
    va += length;
    remaining -= length;
  }
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].second, 0x800u);
  EXPECT_EQ(runs[1].second, 0x1000u);
  EXPECT_EQ(runs[2].second, 0x800u);
  // The offset within the page survives the mapping.
  EXPECT_EQ(runs[0].first % 4096, 0x800u);
  EXPECT_GE(runs[0].first, 0x100000000ULL);
  EXPECT_NE(runs[0].first + runs[0].second, runs[1].first) << "runs are not contiguous";

  unsigned char copy[0x1000];
  ASSERT_TRUE(function_.host->ReadHost(runs[1].first, copy, 0x1000));
  // The first run ends at the page boundary, so the second begins at buffer + 0x1000.
  EXPECT_EQ(std::memcmp(copy, buffer + 0x1000, 0x1000), 0);
  EXPECT_FALSE(function_.host->ReadHost(runs[0].first, copy, 0x801)) << "past the end of a run";
  EXPECT_FALSE(function_.host->ReadHost(0x1000, copy, 4)) << "never mapped";

  // The flush names the start and length of the whole transfer, because va has moved to the end by
  // now. It comes before the registers are freed and the pages unlocked.
  adapter_->DmaOperations->FlushAdapterBuffers(adapter_, mdl, base, buffer + 0x800, 0x2000, TRUE);
  EXPECT_FALSE(function_.host->ReadHost(runs[1].first, copy, 4)) << "flushed";
  Free(base, 3);
  MmUnlockPages(mdl);
  IoFreeMdl(mdl);
  EXPECT_TRUE(kernel::TakeViolations().empty());
}

TEST_F(Adapter, MappingMorePagesThanAllocatedIsRecorded) {
  Plug(0, 8);
  alignas(4096) static unsigned char buffer[8 * 4096];
  PMDL mdl = IoAllocateMdl(buffer, sizeof buffer, FALSE, FALSE, nullptr);
  MmProbeAndLockPages(mdl, KernelMode, IoReadAccess);
  NTSTATUS status;
  PVOID base = Allocate(2, &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  // Three pages against two registers: the call still returns, and the excess shows up as one
  // recorded violation.
  ULONG length = 3 * 4096;
  adapter_->DmaOperations->MapTransfer(adapter_, mdl, base, buffer, &length, FALSE);
  adapter_->DmaOperations->FlushAdapterBuffers(adapter_, mdl, base, buffer, length, FALSE);
  Free(base, 2);
  MmUnlockPages(mdl);
  IoFreeMdl(mdl);
  const auto violations = kernel::TakeViolations();
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_NE(violations[0].find("beyond the map registers"), std::string::npos);
  // The two registers are free again, so nine fails against the limit of eight itself.
  Allocate(9, &status);
  EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << "more than the adapter has";
}

TEST_F(Adapter, UnlockedPagesAreWithdrawnFromTheDevice) {
  Plug(0, 8);
  alignas(4096) static unsigned char buffer[4096];
  PMDL mdl = IoAllocateMdl(buffer, sizeof buffer, FALSE, FALSE, nullptr);
  MmProbeAndLockPages(mdl, KernelMode, IoReadAccess);
  NTSTATUS status;
  PVOID base = Allocate(1, &status);
  ULONG length = sizeof buffer;
  PHYSICAL_ADDRESS physical = adapter_->DmaOperations->MapTransfer(adapter_, mdl, base, buffer, &length, FALSE);
  unsigned char byte = 1;
  EXPECT_TRUE(function_.host->WriteHost(static_cast<ULONG64>(physical.QuadPart), &byte, 1));
  // Unlocking before the flush is deliberate: the mapping still stands, so the refused write below
  // can come only from the unlock.
  MmUnlockPages(mdl);
  EXPECT_FALSE(function_.host->WriteHost(static_cast<ULONG64>(physical.QuadPart), &byte, 1));
  adapter_->DmaOperations->FlushAdapterBuffers(adapter_, mdl, base, buffer, length, FALSE);
  Free(base, 1);
  IoFreeMdl(mdl);
  EXPECT_TRUE(kernel::TakeViolations().empty());
}

// ---- interrupts
struct InterruptProbe {
  FakeFunction* function;
  std::atomic<bool> claim{true};
  std::atomic<int> calls{0};
  std::atomic<int> isrIrql{-1}, dpcIrql{-1};
  // Plain fields, written before dpcRan is set. A test may read them once it has seen dpcRan true.
  std::thread::id isrThread, dpcThread;
  std::atomic<bool> dpcRan{false};
  KDPC dpc;
};

BOOLEAN ProbeIsr(PKINTERRUPT, PVOID context) {
  auto* probe = static_cast<InterruptProbe*>(context);
  probe->calls++;
  probe->isrIrql = KeGetCurrentIrql();
  probe->isrThread = std::this_thread::get_id();
  // Declining leaves the line asserted and queues no DPC.
  if (!probe->claim) return FALSE;
  // The interrupt is level sensitive, so the line must drop before the routine returns, or it
  // would be offered again.
  probe->function->line->SetLevel(false);
  KeInsertQueueDpc(&probe->dpc, nullptr, nullptr);
  return TRUE;
}

void ProbeDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* probe = static_cast<InterruptProbe*>(context);
  probe->dpcIrql = KeGetCurrentIrql();
  probe->dpcThread = std::this_thread::get_id();
  // Set last, since it publishes the level and thread recorded above to the waiting test.
  probe->dpcRan = true;
}

TEST(Interrupts, TheServiceRoutineRunsAtItsLevelAndItsDpcFollowsAtDispatch) {
  kernel::TakeViolations();
  FakeFunction function;
  kernel::Machine machine;
  kernel::BoardConfig config;
  config.function = &function;
  const int slot = machine.PlugBoard(config);
  InterruptProbe probe;
  probe.function = &function;
  KeInitializeDpc(&probe.dpc, ProbeDpc, &probe);
  PKINTERRUPT interrupt = nullptr;
  EXPECT_EQ(IoConnectInterrupt(&interrupt, ProbeIsr, &probe, nullptr, kernel::Machine::InterruptVector(slot), 2, 2,
                               LevelSensitive, FALSE, 1, FALSE),
            STATUS_INVALID_PARAMETER)
      << "an interrupt level must lie above DISPATCH_LEVEL";
  ASSERT_EQ(IoConnectInterrupt(&interrupt, ProbeIsr, &probe, nullptr, kernel::Machine::InterruptVector(slot), 7, 7,
                               LevelSensitive, FALSE, 1, FALSE),
            STATUS_SUCCESS);

  function.line->SetLevel(true);
  ASSERT_TRUE(Eventually([&] { return probe.dpcRan.load(); }));
  EXPECT_EQ(probe.isrIrql, 7);
  EXPECT_EQ(probe.dpcIrql, DISPATCH_LEVEL);
  EXPECT_EQ(probe.isrThread, probe.dpcThread) << "the DPC runs where the interrupt was taken";
  EXPECT_EQ(machine.Interrupts(slot).claimed, 1u);

  // A line that stays asserted after an unclaimed interrupt is offered again,
  // throttled, and claimed once the routine recognises it.
  probe.claim = false;
  function.line->SetLevel(true);
  ASSERT_TRUE(Eventually([&] { return machine.Interrupts(slot).unclaimed >= 3; }));
  // Reset before claiming is allowed; the other way round, a quick DPC could be wiped out and the
  // wait would fail.
  probe.dpcRan = false;
  probe.claim = true;
  ASSERT_TRUE(Eventually([&] { return probe.dpcRan.load(); }));
  EXPECT_FALSE(function.line == nullptr);
  EXPECT_EQ(machine.Interrupts(slot).claimed, 2u);

  // The routine uses probe, a local destroyed before the machine, so it is disconnected first.
  IoDisconnectInterrupt(interrupt);
  EXPECT_EQ(kernel::CurrentObjectCounts().interrupts, 0);
  EXPECT_TRUE(kernel::TakeViolations().empty());
}

// No board is plugged and probe.function stays unset, which is fine because ProbeIsr is never
// connected here.
TEST(Dpcs, ADpcQueuedOutsideAnInterruptRunsOnTheDpcThreadAtDispatch) {
  kernel::Machine machine;
  InterruptProbe probe;
  KeInitializeDpc(&probe.dpc, ProbeDpc, &probe);
  EXPECT_TRUE(KeInsertQueueDpc(&probe.dpc, nullptr, nullptr));
  ASSERT_TRUE(Eventually([&] { return probe.dpcRan.load(); }));
  EXPECT_EQ(probe.dpcIrql, DISPATCH_LEVEL);
  EXPECT_NE(probe.dpcThread, std::this_thread::get_id());
}

}  // namespace
}  // namespace tk::test
