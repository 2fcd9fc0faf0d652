// The bus driver of the simulated PCI functions: it owns their physical device
// objects, answers the Plug and Play requests that reach the bottom of a
// device stack, and hands out the standard bus interface whose GetBusData
// reads the function's configuration space.
#include <cstring>

#include "kernel_state.h"

using namespace tk::kernel::detail;

namespace {

// Holds the same pointer that CreatePhysicalDevice stores in Kernel->bus; BusOf reads the Kernel
// copy, not this one.
struct PdoExtension {
  BusDevice* bus;
};

// Moves the device's own count and the global total together. QueryInterface calls it once for
// each interface it hands out.
void InterfaceReference(PVOID context) {
  static_cast<BusDevice*>(context)->interfaceReferences++;
  GlobalCounters().busInterfaceReferences++;
}

void InterfaceDereference(PVOID context) {
  auto* bus = static_cast<BusDevice*>(context);
  // fetch_sub gives the value before the subtraction: a last reference sees 1 and passes, while a
  // count already at 0 is reported.
  if (bus->interfaceReferences.fetch_sub(1) <= 0)
    tk::kernel::ReportViolation("bus interface dereferenced more often than referenced");
  GlobalCounters().busInterfaceReferences--;
}

// Bus and system addresses are the same here, so the address goes back unchanged, in address space
// 0 (memory). The address space pointer may be null, the result pointer may not.
BOOLEAN TranslateBusAddress(PVOID, PHYSICAL_ADDRESS busAddress, ULONG, PULONG addressSpace,
                            PHYSICAL_ADDRESS* translated) {
  if (addressSpace != nullptr) *addressSpace = 0;
  *translated = busAddress;
  return TRUE;
}

DMA_ADAPTER* GetDmaAdapter(PVOID context, DEVICE_DESCRIPTION* description, PULONG count) {
  return IoGetDmaAdapter(static_cast<BusDevice*>(context)->pdo, description, count);
}

// Configuration space can't be written through the interface: the caller is told that 0 bytes were
// transferred.
ULONG SetBusData(PVOID, ULONG, PVOID, ULONG, ULONG) { return 0; }

ULONG GetBusData(PVOID context, ULONG dataType, PVOID buffer, ULONG offset, ULONG length) {
  RequireIrqlAtMost(HIGH_LEVEL, "GetBusData");
  // Any other space, such as the expansion ROM, reads as 0 bytes and leaves the buffer alone.
  if (dataType != PCI_WHICHSPACE_CONFIG) return 0;
  auto* bus = static_cast<BusDevice*>(context);
  return bus->config.function->ReadConfig(buffer, offset, length);
}

// Returns `current` for an interface this bus does not offer, so that the status already in the
// request survives. Only a query for the standard bus interface can change it.
NTSTATUS QueryInterface(BusDevice* bus, PIO_STACK_LOCATION location, NTSTATUS current) {
  auto& query = location->Parameters.QueryInterface;
  if (query.InterfaceType == nullptr || !IsEqualGUID(*query.InterfaceType, GUID_BUS_INTERFACE_STANDARD))
    return current;
  if (!bus->config.busInterfaceAvailable) return current;
  // Checked only once the GUID matches. A larger size or a later version is accepted too, but the
  // answer is still version 1.
  if (query.Size < sizeof(BUS_INTERFACE_STANDARD) || query.Version < 1 || query.Interface == nullptr)
    return STATUS_INVALID_PARAMETER;
  BUS_INTERFACE_STANDARD standard{};
  standard.Size = sizeof(BUS_INTERFACE_STANDARD);
  standard.Version = 1;
  standard.Context = bus;
  standard.InterfaceReference = InterfaceReference;
  standard.InterfaceDereference = InterfaceDereference;
  standard.TranslateBusAddress = TranslateBusAddress;
  standard.GetDmaAdapter = GetDmaAdapter;
  standard.SetBusData = SetBusData;
  standard.GetBusData = GetBusData;
  std::memcpy(query.Interface, &standard, sizeof standard);
  // The caller starts with one reference and gives it back through InterfaceDereference.
  InterfaceReference(bus);
  return STATUS_SUCCESS;
}

// This is the bottom of the stack, so each request is completed here and none is passed down. A
// minor function not listed keeps the status it came with.
NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  BusDevice* bus = BusOf(device);
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status = irp->IoStatus.Status;
  switch (location->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_QUERY_INTERFACE:
      status = QueryInterface(bus, location, status);
      break;
    default:
      break;
  }
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // The local copy is returned because the request may no longer exist once it is completed.
  return status;
}

NTSTATUS DispatchPower(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

}  // namespace

namespace tk::kernel::detail {

PDRIVER_OBJECT CreateBusDriver() {
  PDRIVER_OBJECT driver = CreateDriverObject(u"\\Driver\\pci");
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  return driver;
}

void DeleteBusDriver(PDRIVER_OBJECT driver) { DeleteDriverObject(driver); }

PDEVICE_OBJECT CreatePhysicalDevice(PDRIVER_OBJECT busDriver, BusDevice* bus) {
  PDEVICE_OBJECT pdo = nullptr;
  if (!NT_SUCCESS(IoCreateDevice(busDriver, sizeof(PdoExtension), nullptr, 0, 0, FALSE, &pdo)))
    return nullptr;
  static_cast<PdoExtension*>(pdo->DeviceExtension)->bus = bus;
  // The link to the bus is set before the initializing flag is cleared, so the device is never
  // marked ready while BusOf would still give null.
  pdo->Kernel->bus = bus;
  pdo->Flags &= ~DO_DEVICE_INITIALIZING;
  return pdo;
}

BusDevice* BusOf(PDEVICE_OBJECT device) {
  return device != nullptr && device->Kernel != nullptr ? device->Kernel->bus : nullptr;
}

}  // namespace tk::kernel::detail
