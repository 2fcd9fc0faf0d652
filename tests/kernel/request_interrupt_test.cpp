// An interrupt that a device request raises itself while its driver starts it:
// the requesting thread takes it when the dispatch routine returns, and the
// line's interrupt thread still gets every interrupt the requester cannot
// serve (a dispatch routine that waits for its own interrupt, an interrupt
// its routine does not claim).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_function.h"
#include "test_device.h"
#include "tk_kernel/diagnostics.h"
#include "tk_kernel/machine.h"

namespace tk::test {
namespace {

// A driver whose reads raise the board's interrupt line from the dispatch
// routine; the interrupt's DPC completes the read.
struct LineDriver {
  static inline FakeFunction* function = nullptr;
  static inline PDEVICE_OBJECT lower = nullptr;
  static inline PIRP current = nullptr;
  static inline bool waitInDispatch = false;
  static inline int unclaimedOffers = 0;  // offers the routine turns down first
  static inline std::atomic<int> offers{0};
  static inline std::atomic<bool> dispatchWaitTimedOut{false};
  static inline std::thread::id claimedOn;
  static inline KEVENT completed;
  static inline KDPC dpc;

  static NTSTATUS Complete(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }
  static NTSTATUS Read(PDEVICE_OBJECT, PIRP irp) {
    IoMarkIrpPending(irp);
    current = irp;
    KeClearEvent(&completed);
    function->line->SetLevel(true);
    if (waitInDispatch) {
      LARGE_INTEGER bound{};
      bound.QuadPart = -5LL * 10000000;  // 5 s
      dispatchWaitTimedOut = KeWaitForSingleObject(&completed, Executive, KernelMode, FALSE, &bound) != STATUS_SUCCESS;
    }
    return STATUS_PENDING;
  }
  static BOOLEAN Isr(PKINTERRUPT, PVOID) {
    if (++offers <= unclaimedOffers) return FALSE;  // the line stays asserted
    claimedOn = std::this_thread::get_id();
    function->line->SetLevel(false);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    return TRUE;
  }
  static void Dpc(PKDPC, PVOID, PVOID, PVOID) {
    PIRP irp = current;
    current = nullptr;
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 4;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeSetEvent(&completed, IO_NO_INCREMENT, FALSE);
  }
  static NTSTATUS Pnp(PDEVICE_OBJECT deviceObject, PIRP irp) {
    return PassTestDevicePnp(deviceObject, irp, lower, u"\\DosDevices\\line0");
  }
  static NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT device = nullptr;
    return AddTestDevice(driver, pdo, u"\\Device\\line0", u"\\DosDevices\\line0", &device, &lower);
  }
  static NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_CREATE] = Complete;
    driver->MajorFunction[IRP_MJ_CLOSE] = Complete;
    driver->MajorFunction[IRP_MJ_READ] = Read;
    driver->MajorFunction[IRP_MJ_PNP] = Pnp;
    return STATUS_SUCCESS;
  }
};

struct RequestInterruptCase {
  const char* name;
  bool waitInDispatch;
  int unclaimedOffers;
  bool servedByRequester;
};

class RequestInterrupt : public ::testing::TestWithParam<RequestInterruptCase> {};

TEST_P(RequestInterrupt, IsServedOnceAndTheReadCompletes) {
  const RequestInterruptCase& c = GetParam();
  kernel::TakeViolations();
  FakeFunction function;
  LineDriver::function = &function;
  LineDriver::waitInDispatch = c.waitInDispatch;
  LineDriver::unclaimedOffers = c.unclaimedOffers;
  LineDriver::offers = 0;
  LineDriver::dispatchWaitTimedOut = false;
  LineDriver::claimedOn = {};
  KeInitializeEvent(&LineDriver::completed, NotificationEvent, FALSE);
  KeInitializeDpc(&LineDriver::dpc, LineDriver::Dpc, nullptr);
  {
    kernel::Machine::Options options;
    options.requestTimeout = std::chrono::milliseconds(5000);
    kernel::Machine machine(options);
    ASSERT_EQ(machine.LoadDriver(LineDriver::Entry, "line"), STATUS_SUCCESS);
    kernel::BoardConfig config;
    config.function = &function;
    const int slot = machine.PlugBoard(config);
    ASSERT_EQ(machine.AddBoard(slot), STATUS_SUCCESS);
    PKINTERRUPT interrupt = nullptr;
    ASSERT_EQ(IoConnectInterrupt(&interrupt, LineDriver::Isr, nullptr, nullptr, kernel::Machine::InterruptVector(slot),
                                 7, 7, LevelSensitive, FALSE, 1, FALSE),
              STATUS_SUCCESS);
    std::unique_ptr<kernel::DeviceFile> file;
    ASSERT_EQ(machine.OpenDevice("\\DosDevices\\line0", &file), STATUS_SUCCESS);

    for (int round = 0; round < 3; ++round) {
      LineDriver::offers = 0;
      char buffer[4];
      ULONG_PTR bytes = 0;
      ASSERT_EQ(file->Read(0, buffer, 4, &bytes), STATUS_SUCCESS) << "round " << round;
      EXPECT_EQ(bytes, 4u);
      EXPECT_FALSE(LineDriver::dispatchWaitTimedOut);
      EXPECT_EQ(LineDriver::offers, c.unclaimedOffers + 1) << "round " << round;
      EXPECT_EQ(LineDriver::claimedOn == std::this_thread::get_id(), c.servedByRequester) << "round " << round;
    }
    EXPECT_EQ(machine.Interrupts(slot).claimed, 3u);
    EXPECT_EQ(machine.Interrupts(slot).unclaimed, 3u * static_cast<unsigned>(c.unclaimedOffers));
    file.reset();
    IoDisconnectInterrupt(interrupt);
  }
  EXPECT_EQ(kernel::TakeViolations(), std::vector<std::string>{});
  EXPECT_EQ(kernel::CurrentObjectCounts().irps, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestInterrupt,
    ::testing::Values(
        // A transfer that ends while it is started: no hand-off to another thread.
        RequestInterruptCase{"raised_while_started", false, 0, true},
        // The dispatch routine waits for its own interrupt: its thread serves it.
        RequestInterruptCase{"dispatch_waits_for_it", true, 0, false},
        // Turned down by the routine on the requester: offered again by its thread.
        RequestInterruptCase{"not_claimed_at_first", false, 1, false}),
    [](const ::testing::TestParamInfo<RequestInterruptCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tk::test
