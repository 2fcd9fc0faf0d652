// The I/O manager and Plug and Play side of the kernel stand-in, seen through
// a small driver of the test's own: device queue order, bounded device
// requests, the bus driver's interface and device registry keys.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "eventually.h"
#include "fake_function.h"
#include "test_device.h"
#include "tk_kernel/diagnostics.h"
#include "tk_kernel/machine.h"

namespace tk::test {
namespace {

// ---- a driver that queues reads and lets the test finish them
struct QueueDriver {
  // Guards started in StartIo, StartedCount and FinishCurrent. The state is static because driver
  // entry points are plain functions with no object to reach.
  static inline std::mutex lock;
  // Finished requests are not removed, so the size counts every start since Entry, and only the
  // last entry can still be running. Earlier pointers may refer to freed IRPs.
  static inline std::vector<PIRP> started;
  static inline PDEVICE_OBJECT lower = nullptr;
  static inline PDEVICE_OBJECT device = nullptr;

  static NTSTATUS Complete(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }
  // The IRP is marked pending before it is queued, since it may be started and even completed
  // before IoStartPacket returns. Once marked, the routine must return STATUS_PENDING.
  static NTSTATUS Read(PDEVICE_OBJECT deviceObject, PIRP irp) {
    IoMarkIrpPending(irp);
    IoStartPacket(deviceObject, irp, nullptr, nullptr);
    return STATUS_PENDING;
  }
  // Records the request and leaves it open. The device stays busy until FinishCurrent, so later
  // reads wait in the device queue.
  static void StartIo(PDEVICE_OBJECT, PIRP irp) {
    std::lock_guard<std::mutex> guard(lock);
    started.push_back(irp);
  }
  static NTSTATUS Pnp(PDEVICE_OBJECT deviceObject, PIRP irp) {
    return PassTestDevicePnp(deviceObject, irp, lower, u"\\DosDevices\\queue0");
  }
  static NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    return AddTestDevice(driver, pdo, u"\\Device\\queue0", u"\\DosDevices\\queue0", &device, &lower);
  }
  static NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    // The list is static and would otherwise carry stale IRP pointers over from the previous test.
    started.clear();
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverStartIo = StartIo;
    driver->MajorFunction[IRP_MJ_CREATE] = Complete;
    driver->MajorFunction[IRP_MJ_CLOSE] = Complete;
    driver->MajorFunction[IRP_MJ_READ] = Read;
    driver->MajorFunction[IRP_MJ_PNP] = Pnp;
    return STATUS_SUCCESS;
  }
  static size_t StartedCount() {
    std::lock_guard<std::mutex> guard(lock);
    return started.size();
  }
  // Finishes the running request with the byte count given and starts the next.
  static void FinishCurrent(ULONG_PTR bytes) {
    PIRP irp;
    {
      // The lock is dropped at the end of this block because IoStartNextPacket can call StartIo,
      // which takes the same non-recursive mutex. The IRP is fetched now because StartIo would put
      // a new one at the back.
      std::lock_guard<std::mutex> guard(lock);
      irp = started.back();
    }
    KIRQL old;
    // IoStartNextPacket must be called at DISPATCH_LEVEL.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoStartNextPacket(device, FALSE);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = bytes;
    // After this call the IRP no longer belongs to the driver and must not be touched.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
  }
};

class IoManager : public ::testing::Test {
 protected:
  // The order matters: the driver is loaded before the board is added, and adding the board
  // creates the device that is opened last. The timeout bounds each device request.
  void Boot(std::chrono::milliseconds timeout) {
    kernel::TakeViolations();
    kernel::Machine::Options options;
    options.requestTimeout = timeout;
    machine_ = std::make_unique<kernel::Machine>(options);
    ASSERT_EQ(machine_->LoadDriver(QueueDriver::Entry, "queue"), STATUS_SUCCESS);
    kernel::BoardConfig config;
    config.function = &function_;
    slot_ = machine_->PlugBoard(config);
    ASSERT_EQ(machine_->AddBoard(slot_), STATUS_SUCCESS);
    ASSERT_EQ(machine_->OpenDevice("\\DosDevices\\queue0", &file_), STATUS_SUCCESS);
  }
  // The file closes while its machine still exists, and the machine goes before the counts are
  // read, so anything left over is a leak.
  void TearDown() override {
    file_.reset();
    machine_.reset();
    EXPECT_EQ(kernel::TakeViolations(), std::vector<std::string>{});
    EXPECT_EQ(kernel::CurrentObjectCounts().irps, 0);
    EXPECT_EQ(kernel::CurrentObjectCounts().mdls, 0);
    EXPECT_EQ(kernel::CurrentObjectCounts().registryHandles, 0);
  }
  FakeFunction function_;
  std::unique_ptr<kernel::Machine> machine_;
  std::unique_ptr<kernel::DeviceFile> file_;
  int slot_ = -1;
};

TEST_F(IoManager, StartIoTakesRequestsOneAtATimeInArrivalOrder) {
  Boot(std::chrono::milliseconds(5000));
  char buffer[12];
  std::vector<std::unique_ptr<kernel::IoRequest>> requests;
  for (int i = 0; i < 3; ++i) requests.push_back(file_->StartRead(static_cast<ULONG64>(4 * i), buffer + 4 * i, 4));
  // The other two reads sit in the device queue behind it.
  ASSERT_EQ(QueueDriver::StartedCount(), 1u) << "only the first request has started";
  for (size_t k = 0; k < 3; ++k) {
    // Finishing request k starts the next one, so the count goes 1, 2, 3.
    ASSERT_TRUE(Eventually([&] { return QueueDriver::StartedCount() == k + 1; }));
    PIRP irp = QueueDriver::started.back();
    EXPECT_EQ(IoGetCurrentIrpStackLocation(irp)->Parameters.Read.ByteOffset.QuadPart, static_cast<LONGLONG>(4 * k));
    EXPECT_EQ(MmGetMdlVirtualAddress(irp->MdlAddress), buffer + 4 * k);
    // Each request gets its own byte count, 1, 2 and 3, so the waits below can tell whose result
    // they received.
    QueueDriver::FinishCurrent(k + 1);
  }
  for (size_t k = 0; k < 3; ++k) {
    ULONG_PTR bytes = 0;
    EXPECT_EQ(requests[k]->Wait(&bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, k + 1);
  }
}

TEST_F(IoManager, ARequestThatNeverCompletesTimesOutAndIsFreedWhenItDoes) {
  Boot(std::chrono::milliseconds(50));
  char buffer[4];
  // Starts at 1 so that the zero expected below proves the timed-out read wrote it.
  ULONG_PTR bytes = 1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(file_->Read(0, buffer, 4, &bytes), STATUS_IO_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(kernel::CurrentObjectCounts().irps, 1) << "the driver still owns it";
  // A late completion, after the caller has given up, must still release the IRP.
  QueueDriver::FinishCurrent(4);
  EXPECT_EQ(kernel::CurrentObjectCounts().irps, 0);
}

TEST_F(IoManager, TheBusDriverHandsOutTheStandardBusInterface) {
  Boot(std::chrono::milliseconds(5000));
  PDEVICE_OBJECT pdo = machine_->PhysicalDevice(slot_);
  for (bool standard : {true, false}) {
    BUS_INTERFACE_STANDARD bus{};
    KEVENT event;
    IO_STATUS_BLOCK status{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, pdo, nullptr, 0, nullptr, &event, &status);
    ASSERT_NE(irp, nullptr);
    // A bus driver that does not know the interface leaves the status as it found it, so the
    // sender has to preset a failure.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // This is the stack location the bus driver will see as its own, so it is filled in before the
    // call.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = standard ? &GUID_BUS_INTERFACE_STANDARD : &other;
    next->Parameters.QueryInterface.Size = sizeof bus;
    next->Parameters.QueryInterface.Version = 1;
    next->Parameters.QueryInterface.Interface = reinterpret_cast<INTERFACE*>(&bus);
    NTSTATUS result = IoCallDriver(pdo, irp);
    // The request has already completed when the call returns, so no wait is needed. The result is
    // read from status because completion releases the IRP.
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    EXPECT_EQ(status.Status, result);
    if (!standard) {
      EXPECT_EQ(result, STATUS_NOT_SUPPORTED) << "an unknown interface keeps the preset status";
      continue;
    }
    ASSERT_EQ(result, STATUS_SUCCESS);
    // Two 16-bit fields padded to eight bytes, then seven eight-byte pointers: 8 + 56 = 64.
    EXPECT_EQ(bus.Size, 64);
    // The interface arrives with a reference already taken, which the caller must drop.
    EXPECT_EQ(kernel::CurrentObjectCounts().busInterfaceReferences, 1);
    UCHAR config[80];
    EXPECT_EQ(bus.GetBusData(bus.Context, PCI_WHICHSPACE_CONFIG, config, 0, 64), 64u);
    // Offset 60 plus 20 runs past the 64 bytes of configuration space, so 64 - 60 = 4 bytes come
    // back.
    EXPECT_EQ(bus.GetBusData(bus.Context, PCI_WHICHSPACE_CONFIG, config, 60, 20), 4u);
    EXPECT_EQ(config[0], 0x5A);
    bus.InterfaceDereference(bus.Context);
    EXPECT_EQ(kernel::CurrentObjectCounts().busInterfaceReferences, 0);
  }
}

TEST_F(IoManager, DeviceKeysKeepValuesPerPhysicalDevice) {
  Boot(std::chrono::milliseconds(5000));
  PDEVICE_OBJECT pdo = machine_->PhysicalDevice(slot_);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"Board_number");
  ULONG value = 42;
  HANDLE key;
  ASSERT_EQ(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_QUERY_VALUE, &key), STATUS_SUCCESS);
  // This handle was opened for queries, so setting a value through it is refused.
  EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &value, 4), static_cast<NTSTATUS>(0xC0000022));
  EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
  ASSERT_EQ(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_SET_VALUE, &key), STATUS_SUCCESS);
  EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &value, 4), STATUS_SUCCESS);
  // Reads the value by slot rather than through the handle, which shows that it is stored with the
  // device.
  EXPECT_EQ(machine_->QueryDeviceDword(slot_, "Board_number"), 42u);
  EXPECT_EQ(ZwDeleteValueKey(key, &name), STATUS_SUCCESS);
  // The second delete finds nothing, which proves that the first one removed the value.
  EXPECT_EQ(ZwDeleteValueKey(key, &name), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
  EXPECT_EQ(machine_->QueryDeviceDword(slot_, "Board_number"), std::nullopt);
  EXPECT_EQ(IoOpenDeviceRegistryKey(QueueDriver::device, PLUGPLAY_REGKEY_DEVICE, KEY_SET_VALUE, &key),
            STATUS_INVALID_PARAMETER)
      << "only a physical device object has device keys";
}

// The bus reports for each function the hardware ID that its plugger gave,
// and none for a function plugged without one.
struct HardwareIdCase {
  const char* what;
  // When empty, the test leaves the configuration's hardware ID at its default, and the bus must
  // report an empty string.
  std::optional<std::string> given;
  std::string reported;
};

class HardwareId : public ::testing::TestWithParam<HardwareIdCase> {};

TEST_P(HardwareId, TheBusReportsWhatThePlugGave) {
  const HardwareIdCase& c = GetParam();
  FakeFunction function;
  {
    // The machine lives in an inner block, so violations recorded while it shuts down are caught
    // by the check after it. The function outlives it.
    kernel::Machine machine;
    kernel::BoardConfig config;
    config.function = &function;
    if (c.given) config.hardwareId = *c.given;
    const int slot = machine.PlugBoard(config);
    const std::vector<kernel::BoardInfo> boards = machine.Boards();
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].slot, slot);
    EXPECT_EQ(boards[0].hardwareId, c.reported);
    // No driver is loaded and AddBoard is not called, so the board has got no further than being
    // plugged.
    EXPECT_EQ(boards[0].state, kernel::BoardState::Plugged);
  }
  EXPECT_EQ(kernel::TakeViolations(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HardwareId,
    ::testing::Values(HardwareIdCase{"none given", std::nullopt, ""},
                      HardwareIdCase{"a vendor and device", "PCI\\VEN_1234&DEV_5678", "PCI\\VEN_1234&DEV_5678"},
                      HardwareIdCase{"with subsystem", "PCI\\VEN_1234&DEV_5678&SUBSYS_00000000",
                                     "PCI\\VEN_1234&DEV_5678&SUBSYS_00000000"}),
    ByWhat{});

}  // namespace
}  // namespace tk::test
