// The machine that a process plays: the loaded driver, the bus driver with its
// plugged functions, and the Plug and Play manager that adds, starts, stops
// and removes them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel_state.h"

using namespace tk::kernel::detail;

namespace tk::kernel {
namespace {

// Plays one machine: it holds the loaded driver and the plugged boards, and takes each board
// through its life by calling AddDevice and sending Plug and Play requests. A board goes from
// Plugged to Added to Started, may alternate between Stopped and Started, and ends as Removed;
// each step checks the state it starts from. Requests enter at the top of the board's device stack
// and are waited for with the timeout from the options. The state is one global object, created by
// the constructor and deleted by the destructor. A slot number is an index into a vector that only
// grows, so numbers are not reused.
struct MachineState {
  PDRIVER_OBJECT driver = nullptr;
  PDRIVER_OBJECT busDriver = nullptr;
  mutable std::mutex lock;  // guards slots (the vector, not the boards)
  std::vector<std::unique_ptr<BusDevice>> slots;
};
MachineState* machineState = nullptr;

constexpr ULONG64 kPhysicalBase = 0x4000000000ULL;
// Each slot has a 4 GB window and each region 256 MB of it, so 16 regions fit before a slot runs
// into the next.
constexpr ULONG64 kSlotStride = 0x100000000ULL;
constexpr ULONG64 kRegionStride = 0x10000000ULL;
constexpr ULONG kFirstVector = 0x50;
constexpr KIRQL kFirstDeviceIrql = 5;

// The lock covers the lookup only. The pointer stays good afterwards because boards are held by
// unique_ptr and are not erased, even when the vector grows. Removed boards are returned as well,
// so callers check the state; a number out of range gives null.
BusDevice* Slot(int slot) {
  std::lock_guard<std::mutex> guard(machineState->lock);
  if (slot < 0 || static_cast<size_t>(slot) >= machineState->slots.size()) return nullptr;
  return machineState->slots[static_cast<size_t>(slot)].get();
}

// A resource list with one full descriptor holding the partial descriptors.
class ResourceList {
 public:
  explicit ResourceList(const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>& partials) {
    const size_t count = partials.size();
    // CM_RESOURCE_LIST already contains room for one partial descriptor, so only count - 1 more
    // are added, and an empty list adds none.
    const size_t bytes = sizeof(CM_RESOURCE_LIST) +
                         (count > 0 ? count - 1 : 0) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
    // Rounds up to whole 64-bit words, which also aligns the structure to them: 41 bytes become 6
    // words.
    storage_.assign((bytes + 7) / 8, 0);
    auto* list = reinterpret_cast<CM_RESOURCE_LIST*>(storage_.data());
    list->Count = 1;
    list->List[0].InterfaceType = PCIBus;
    list->List[0].PartialResourceList.Version = 1;
    list->List[0].PartialResourceList.Revision = 1;
    list->List[0].PartialResourceList.Count = static_cast<ULONG>(count);
    CM_PARTIAL_RESOURCE_DESCRIPTOR* first = &list->List[0].PartialResourceList.PartialDescriptors[0];
    if (count > 0) std::memcpy(first, partials.data(), count * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR));
  }
  // The pointer refers to this object's own storage, so the ResourceList must outlive the request
  // that carries it.
  CM_RESOURCE_LIST* get() { return reinterpret_cast<CM_RESOURCE_LIST*>(storage_.data()); }

 private:
  std::vector<std::uint64_t> storage_;
};

NTSTATUS SendPnp(BusDevice* bus, UCHAR minor, CM_RESOURCE_LIST* resources, std::chrono::milliseconds timeout) {
  PDEVICE_OBJECT top = IoGetAttachedDevice(bus->pdo);
  // A remove request makes drivers detach and delete their devices, so the reference keeps the top
  // device in memory until the wait is over.
  ReferenceDevice(top);
  WaitedRequest* request = NewWaitedRequest(top, IRP_MJ_PNP, minor);
  if (request == nullptr) {
    DereferenceDevice(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PIRP irp = WaitedRequestIrp(request);
  // A Plug and Play request that no driver handles must come back as not supported, not as a
  // success.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  if (minor == IRP_MN_START_DEVICE) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    // Raw and translated resources are the same list, so a driver finds the same addresses and
    // vector in both.
    next->Parameters.StartDevice.AllocatedResources = resources;
    next->Parameters.StartDevice.AllocatedResourcesTranslated = resources;
  }
  SendWaitedRequest(top, request);
  NTSTATUS status = WaitForRequest(request, timeout, nullptr);
  DereferenceDevice(top);
  return status;
}

// Undoes PlugBoard. The function loses its interrupt line and host memory first, then its regions
// and vector are unregistered and the physical device is deleted. The BusDevice itself stays in
// its slot, marked Removed, which makes later calls refuse it.
void Unplug(BusDevice* bus) {
  bus->config.function->Connect(nullptr, nullptr);
  UnregisterPhysicalRegions(bus->config.function);
  UnregisterVector(Machine::InterruptVector(bus->slot));
  IoDeleteDevice(bus->pdo);
  bus->pdo = nullptr;
  bus->state = BoardState::Removed;
}

}  // namespace

Machine::Machine() : Machine(Options{}) {}

Machine::Machine(const Options& options) : options_(options) {
  if (machineState != nullptr) {
    std::fprintf(stderr, "tk_kernel: only one Machine may exist at a time\n");
    std::abort();
  }
  machineState = new MachineState;
  StartDpcThread();
  machineState->busDriver = CreateBusDriver();
}

Machine::~Machine() {
  // Slot numbers are collected under the lock and used after it is released, because RemoveBoard
  // takes the same lock through Slot.
  std::vector<int> plugged;
  {
    std::lock_guard<std::mutex> guard(machineState->lock);
    for (auto& bus : machineState->slots)
      if (bus->state != BoardState::Removed) plugged.push_back(bus->slot);
  }
  // Boards go before the driver, since UnloadDriver refuses while the driver still has device
  // objects.
  for (int slot : plugged) RemoveBoard(slot);
  if (machineState->driver != nullptr) UnloadDriver();
  StopDpcThread();
  DeleteBusDriver(machineState->busDriver);
  delete machineState;
  machineState = nullptr;
}

NTSTATUS Machine::LoadDriver(PDRIVER_INITIALIZE entry, std::string_view serviceName) {
  if (machineState->driver != nullptr) return STATUS_OBJECT_NAME_COLLISION;
  PDRIVER_OBJECT driver = CreateDriverObject(u"\\Driver\\" + ToU16(serviceName));
  std::u16string path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + ToU16(serviceName);
  UNICODE_STRING registryPath;
  RtlInitUnicodeString(&registryPath, path.c_str());
  // The registry path points into a local string, so a driver that needs it after its entry point
  // returns has to copy it.
  NTSTATUS status = entry(driver, &registryPath);
  CheckPostedWrites("the driver entry point");
  // A driver whose entry point fails is not kept and its DriverUnload is not called; another
  // LoadDriver may follow.
  if (!NT_SUCCESS(status)) {
    DeleteDriverObject(driver);
    return status;
  }
  machineState->driver = driver;
  return STATUS_SUCCESS;
}

NTSTATUS Machine::UnloadDriver() {
  PDRIVER_OBJECT driver = machineState->driver;
  if (driver == nullptr) return STATUS_NO_SUCH_DEVICE;
  // Any device object left on the driver's list blocks the unload, as its code could still be
  // called through that device.
  if (driver->DeviceObject != nullptr) return STATUS_UNSUCCESSFUL;
  if (driver->DriverUnload != nullptr) driver->DriverUnload(driver);
  DeleteDriverObject(driver);
  machineState->driver = nullptr;
  return STATUS_SUCCESS;
}

ULONG64 Machine::RegionAddress(int slot, unsigned region) {
  // Slot 1, region 2 lies at 0x4000000000 + 0x100000000 + 0x20000000 = 0x4120000000.
  return kPhysicalBase + static_cast<ULONG64>(slot) * kSlotStride + region * kRegionStride;
}

ULONG Machine::InterruptVector(int slot) { return kFirstVector + static_cast<ULONG>(slot); }

KIRQL Machine::InterruptLevel(int slot) {
  // Levels start at 5 and wrap around before HIGH_LEVEL. If HIGH_LEVEL is 15, slot 9 gets 14 and
  // slot 10 gets 5 again.
  return static_cast<KIRQL>(kFirstDeviceIrql + slot % (HIGH_LEVEL - kFirstDeviceIrql));
}

CM_PARTIAL_RESOURCE_DESCRIPTOR Machine::MemoryResource(ULONG64 start, ULONG length) {
  CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
  d.Type = CmResourceTypeMemory;
  d.ShareDisposition = CmResourceShareDeviceExclusive;
  d.u.Memory.Start.QuadPart = static_cast<LONGLONG>(start);
  d.u.Memory.Length = length;
  return d;
}

CM_PARTIAL_RESOURCE_DESCRIPTOR Machine::InterruptResource(int slot, USHORT flags, UCHAR share) {
  CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
  d.Type = CmResourceTypeInterrupt;
  d.ShareDisposition = share;
  d.Flags = flags;
  d.u.Interrupt.Level = InterruptLevel(slot);
  d.u.Interrupt.Vector = InterruptVector(slot);
  d.u.Interrupt.Affinity = 1;
  return d;
}

std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> Machine::StandardResources(int slot,
                                                                       const PciFunctionModel& function) {
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> list;
  // A length of zero ends the list, so a function must number its regions without gaps. PlugBoard
  // walks them the same way, which keeps the addresses reported here equal to those registered
  // there.
  for (unsigned region = 0; function.RegionLength(region) != 0; ++region)
    list.push_back(MemoryResource(RegionAddress(slot, region), static_cast<ULONG>(function.RegionLength(region))));
  list.push_back(InterruptResource(slot, CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE, CmResourceShareShared));
  return list;
}

int Machine::PlugBoard(const BoardConfig& config) {
  auto bus = std::make_unique<BusDevice>();
  bus->config = config;
  BusDevice* raw = bus.get();
  {
    std::lock_guard<std::mutex> guard(machineState->lock);
    // The number is taken under the same lock as the push_back, so it equals the index even if two
    // boards are plugged at once.
    raw->slot = static_cast<int>(machineState->slots.size());
    machineState->slots.push_back(std::move(bus));
  }
  raw->pdo = CreatePhysicalDevice(machineState->busDriver, raw);
  for (unsigned region = 0; config.function->RegionLength(region) != 0; ++region)
    RegisterPhysicalRegion(RegionAddress(raw->slot, region), config.function->RegionLength(region),
                           config.function, region);
  RegisterVector(InterruptVector(raw->slot), &raw->line);
  // The function gets its interrupt line only after its regions and vector are registered. The
  // board stays Plugged until AddBoard offers it to the driver.
  config.function->Connect(&raw->line, &HostMemory());
  return raw->slot;
}

NTSTATUS Machine::AddBoard(int slot) {
  BusDevice* bus = Slot(slot);
  if (bus == nullptr || bus->state != BoardState::Plugged) return STATUS_INVALID_PARAMETER;
  PDRIVER_OBJECT driver = machineState->driver;
  if (driver == nullptr || driver->DriverExtension->AddDevice == nullptr) return STATUS_NO_SUCH_DEVICE;
  NTSTATUS status = driver->DriverExtension->AddDevice(driver, bus->pdo);
  CheckPostedWrites("the AddDevice routine");
  // A failed AddDevice leaves the board Plugged, so AddBoard may be called again.
  if (NT_SUCCESS(status)) {
    PDEVICE_OBJECT top = IoGetAttachedDevice(bus->pdo);
    // IoCreateDevice sets this flag and the driver has to clear it on devices it creates in
    // AddDevice. If the top is still the physical device, the driver attached nothing and there is
    // nothing to check.
    if (top != bus->pdo && (top->Flags & DO_DEVICE_INITIALIZING))
      ReportViolation("AddDevice left DO_DEVICE_INITIALIZING set");
    bus->state = BoardState::Added;
  }
  return status;
}

NTSTATUS Machine::StartBoard(int slot) {
  BusDevice* bus = Slot(slot);
  if (bus == nullptr || (bus->state != BoardState::Added && bus->state != BoardState::Stopped))
    return STATUS_INVALID_PARAMETER;
  // Resources given in the board's configuration replace the standard list completely.
  ResourceList resources(bus->config.resources ? *bus->config.resources
                                               : StandardResources(slot, *bus->config.function));
  NTSTATUS status = SendPnp(bus, IRP_MN_START_DEVICE, resources.get(), options_.requestTimeout);
  // From StartFailed neither a new start nor a stop is accepted; RemoveBoard is the way on.
  bus->state = NT_SUCCESS(status) ? BoardState::Started : BoardState::StartFailed;
  return status;
}

NTSTATUS Machine::StopBoard(int slot) {
  BusDevice* bus = Slot(slot);
  if (bus == nullptr || bus->state != BoardState::Started) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = SendPnp(bus, IRP_MN_QUERY_STOP_DEVICE, nullptr, options_.requestTimeout);
  if (!NT_SUCCESS(status)) {
    // Some drivers in the stack may have prepared for the stop before another refused, so they are
    // told that it is off. The board remains Started and the caller gets the refusal, not the
    // result of the cancel.
    SendPnp(bus, IRP_MN_CANCEL_STOP_DEVICE, nullptr, options_.requestTimeout);
    return status;
  }
  status = SendPnp(bus, IRP_MN_STOP_DEVICE, nullptr, options_.requestTimeout);
  if (NT_SUCCESS(status)) bus->state = BoardState::Stopped;
  return status;
}

NTSTATUS Machine::RestartBoard(int slot) {
  NTSTATUS status = StopBoard(slot);
  if (!NT_SUCCESS(status)) return status;
  return StartBoard(slot);
}

NTSTATUS Machine::RemoveBoard(int slot) {
  BusDevice* bus = Slot(slot);
  if (bus == nullptr || bus->state == BoardState::Removed) return STATUS_INVALID_PARAMETER;
  // A board that was not added has no driver to ask and is unplugged directly. Otherwise a refused
  // query or a failed remove returns early, with the board still plugged and its state unchanged.
  if (bus->state != BoardState::Plugged) {
    NTSTATUS status = SendPnp(bus, IRP_MN_QUERY_REMOVE_DEVICE, nullptr, options_.requestTimeout);
    if (!NT_SUCCESS(status)) {
      SendPnp(bus, IRP_MN_CANCEL_REMOVE_DEVICE, nullptr, options_.requestTimeout);
      return status;
    }
    status = SendPnp(bus, IRP_MN_REMOVE_DEVICE, nullptr, options_.requestTimeout);
    if (!NT_SUCCESS(status)) return status;
  }
  Unplug(bus);
  return STATUS_SUCCESS;
}

NTSTATUS Machine::PlugAndStartBoards(const std::vector<PciFunctionModel*>& functions, std::vector<int>* slots) {
  for (PciFunctionModel* function : functions) {
    BoardConfig config;
    config.function = function;
    int slot = PlugBoard(config);
    // The slot is stored before the board is added and started, so on failure the caller also
    // knows the number of the board that failed. Boards handled earlier keep running and later
    // ones are not plugged.
    if (slots != nullptr) slots->push_back(slot);
    NTSTATUS status = AddBoard(slot);
    if (NT_SUCCESS(status)) status = StartBoard(slot);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

std::vector<BoardInfo> Machine::Boards() const {
  std::lock_guard<std::mutex> guard(machineState->lock);
  std::vector<BoardInfo> boards;
  for (auto& bus : machineState->slots) boards.push_back({bus->slot, bus->config.hardwareId, bus->state});
  return boards;
}

std::optional<ULONG> Machine::QueryDeviceDword(int slot, std::string_view valueName) const {
  BusDevice* bus = Slot(slot);
  if (bus == nullptr) return std::nullopt;
  std::lock_guard<std::mutex> guard(bus->registryLock);
  auto found = bus->deviceKey.find(ToU16(valueName));
  // The value must exist, have type REG_DWORD and hold exactly four bytes; anything else counts as
  // no value.
  if (found == bus->deviceKey.end() || found->second.first != REG_DWORD || found->second.second.size() != 4)
    return std::nullopt;
  ULONG value;
  std::memcpy(&value, found->second.second.data(), 4);
  return value;
}

PDEVICE_OBJECT Machine::PhysicalDevice(int slot) const {
  BusDevice* bus = Slot(slot);
  return bus != nullptr ? bus->pdo : nullptr;
}

InterruptCounts Machine::Interrupts(int slot) const {
  BusDevice* bus = Slot(slot);
  if (bus == nullptr) return {};
  // The counters are read one after another while interrupts may still arrive, so they need not
  // belong to the same moment.
  return {bus->line.claimed.load(), bus->line.unclaimed.load(), bus->line.connectedMode.load(),
          bus->line.connectedShared.load()};
}

std::optional<DEVICE_DESCRIPTION> Machine::LastDmaDescription(int slot) const {
  BusDevice* bus = Slot(slot);
  return bus != nullptr ? bus->lastDmaDescription : std::nullopt;
}

std::vector<ULONG64> Machine::MappedIoSpace() const { return MappedPhysicalStarts(); }

NTSTATUS Machine::OpenDevice(std::string_view linkName, std::unique_ptr<DeviceFile>* file) {
  PDEVICE_OBJECT device = ReferenceDeviceByName(ToU16(linkName));
  if (device == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  // The create request goes to the top of the stack, so drivers attached above the named device
  // see it first, while the reference is held on the named device.
  PDEVICE_OBJECT top = IoGetAttachedDevice(device);
  std::unique_ptr<DeviceFile> opened(new DeviceFile(this, device));
  WaitedRequest* request = NewWaitedRequest(top, IRP_MJ_CREATE, 0);
  if (request == nullptr) {
    // On both failure paths the file is marked as not open before it is destroyed, and the
    // reference from the name lookup is dropped here.
    opened->open_ = false;
    DereferenceDevice(device);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  IoGetNextIrpStackLocation(WaitedRequestIrp(request))->FileObject = opened->fileObject_;
  SendWaitedRequest(top, request);
  NTSTATUS status = WaitForRequest(request, options_.requestTimeout, nullptr);
  if (!NT_SUCCESS(status)) {
    opened->open_ = false;
    DereferenceDevice(device);
    return status;
  }
  *file = std::move(opened);
  return STATUS_SUCCESS;
}

}  // namespace tk::kernel
