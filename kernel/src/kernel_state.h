// State shared by the parts of the kernel stand-in. Not seen by drivers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "tk_kernel/diagnostics.h"
#include "tk_kernel/hardware.h"
#include "tk_kernel/machine.h"
#include "tk_kernel/wdm.h"

namespace tk::kernel::detail {

// ---- IRQL and invocation of driver routines
void RequireIrqlAtMost(KIRQL highest, const char* routine);
void RequireIrqlExactly(KIRQL level, const char* routine);
// Delivers stores still posted by this thread and reports them as a missing
// barrier of the routine that just returned.
void CheckPostedWrites(const char* routine);

// ---- counters
struct Counters {
  std::atomic<std::int64_t> poolBlocks{0}, registryHandles{0}, irps{0}, mdls{0}, ioMappings{0},
      dmaAdapters{0}, interrupts{0}, busInterfaceReferences{0};
};
Counters& GlobalCounters();

// ---- strings
std::u16string ToU16(std::string_view text);
std::string ToNarrow(const std::u16string& text);
std::u16string FromUnicodeString(const UNICODE_STRING* text);

// ---- DPC queues: one per interrupt thread ("processor") and one for the rest
struct DpcQueue {
  std::deque<KDPC*> pending;  // guarded by DpcLock()
};
std::mutex& DpcLock();
void DrainDpcs(DpcQueue* queue);  // runs queued DPCs at DISPATCH_LEVEL
void SetProcessorDpcQueue(DpcQueue* queue);
void StartDpcThread();
void StopDpcThread();

// ---- interrupt lines
struct LineState final : InterruptLine {
  void SetLevel(bool asserted) override;
  std::mutex lock;
  std::condition_variable changed;
  // Written under lock; atomic so that a waiting interrupt thread may poll them.
  std::atomic<bool> asserted{false};
  std::atomic<std::uint64_t> generation{0};  // counts assertions
  std::atomic<std::uint64_t> claimed{0}, unclaimed{0};
  std::atomic<int> connectedMode{-1};  // KINTERRUPT_MODE of the last connection
  std::atomic<bool> connectedShared{false};
};

// ---- the bus driver's state of one plugged PCI function (the PDO's extension)
struct BusDevice {
  int slot = -1;
  BoardConfig config;
  PDEVICE_OBJECT pdo = nullptr;
  BoardState state = BoardState::Plugged;
  LineState line;
  std::atomic<long> interfaceReferences{0};
  mutable std::mutex registryLock;
  std::map<std::u16string, std::pair<ULONG, std::vector<UCHAR>>> deviceKey;
  std::optional<DEVICE_DESCRIPTION> lastDmaDescription;
};

// ---- devices and the object namespace
void ReferenceDevice(PDEVICE_OBJECT device);
void DereferenceDevice(PDEVICE_OBJECT device);
// Finds the device that a symbolic link or device name names, referenced.
PDEVICE_OBJECT ReferenceDeviceByName(const std::u16string& name);
bool DeviceDeleted(PDEVICE_OBJECT device);

// ---- IRPs
struct WaitedRequest;
PIRP AllocateIrp(CCHAR stackSize);
void FreeIrp(PIRP irp);
// Final completion of a waited request's IRP; defined with the device requests.
void CompleteWaitedRequest(WaitedRequest* request, PIRP irp);
// A request that the machine issues and waits for: built for the top of a
// stack with one stack location (major, minor) filled in, sent, and waited
// for with a bound.
WaitedRequest* NewWaitedRequest(PDEVICE_OBJECT top, UCHAR major, UCHAR minor);
PIRP WaitedRequestIrp(WaitedRequest* request);
void SendWaitedRequest(PDEVICE_OBJECT top, WaitedRequest* request);
NTSTATUS WaitForRequest(WaitedRequest* request, std::chrono::milliseconds timeout, ULONG_PTR* bytes);
// Serves, on the calling thread at PASSIVE_LEVEL, the interrupts that are
// pending and not taken by their threads yet (routine and DPCs).
void ServePendingInterrupts();

// While a requesting thread hands a request to its driver, an interrupt that the
// request itself raises on that thread (a transfer that ends while it is
// started) does not wake the line's interrupt thread: at the end of the
// scope the thread serves it itself, and wakes the interrupt thread only for
// what it could not serve. Waking a sleeping thread that would find nothing
// left to do costs more than the whole request on a virtual machine.
class InterruptWakeDeferral {
 public:
  InterruptWakeDeferral();
  ~InterruptWakeDeferral();
  InterruptWakeDeferral(const InterruptWakeDeferral&) = delete;
  InterruptWakeDeferral& operator=(const InterruptWakeDeferral&) = delete;
};
// Wakes the interrupt threads of the lines this thread has raised under a
// deferral: called before the thread waits or stalls, as whoever ends the
// wait may need them.
void WakeDeferredInterruptThreads();

// ---- DMA
void RevokeMdl(PMDL mdl);
HostMemoryPort& HostMemory();

// ---- I/O space
void RegisterPhysicalRegion(ULONG64 start, ULONG64 length, PciFunctionModel* model, unsigned region);
void UnregisterPhysicalRegions(PciFunctionModel* model);
std::vector<ULONG64> MappedPhysicalStarts();

// ---- interrupt vectors
void RegisterVector(ULONG vector, LineState* line);
void UnregisterVector(ULONG vector);

// ---- bus driver
PDRIVER_OBJECT CreateBusDriver();
void DeleteBusDriver(PDRIVER_OBJECT driver);
PDEVICE_OBJECT CreatePhysicalDevice(PDRIVER_OBJECT busDriver, BusDevice* bus);
BusDevice* BusOf(PDEVICE_OBJECT device);  // null unless a physical device object

// ---- driver objects
PDRIVER_OBJECT CreateDriverObject(std::u16string name);
void DeleteDriverObject(PDRIVER_OBJECT driver);

}  // namespace tk::kernel::detail

// Kernel-private parts of the objects that drivers see (declared in wdm.h).
struct KernelDeviceState {
  std::u16string name;  // empty for unnamed devices
  std::atomic<long> references{1};  // the creation reference, dropped by IoDeleteDevice
  bool deleted = false;
  tk::kernel::detail::BusDevice* bus = nullptr;  // set for physical device objects of the bus driver
  std::mutex queueLock;
  std::deque<IRP*> queue;
  bool busy = false;
  void* extensionBlock = nullptr;
};
struct KernelIrpState {
  tk::kernel::detail::WaitedRequest* waiter = nullptr;  // completion goes to a waiting request
  bool synchronousFsd = false;  // freed by the I/O manager at completion
};
struct KernelMdlState {
  bool locked = false;
  bool revoked = false;  // withdrawn: runs mapped from it are dead
};
