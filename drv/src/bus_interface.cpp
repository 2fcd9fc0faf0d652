// The PCI bus driver's standard bus interface, used to read the board's
// configuration space. Resident: the interrupt routine uses it.
#include "driver.h"

namespace tk40912pci {

// Asks the driver below for its bus interface and waits for the answer. The table goes into the
// extension only after a trial read of the configuration header succeeds, so a non-null
// BusInterface is a referenced table and a repeated call returns at once.
NTSTATUS GetBusInterface(PDEVICE_EXTENSION extension) {
  if (extension->BusInterface != nullptr) return STATUS_SUCCESS;

  auto* busInterface = static_cast<BUS_INTERFACE_STANDARD*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(BUS_INTERFACE_STANDARD), kPoolTag));
  if (busInterface == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

  KEVENT event;
  IO_STATUS_BLOCK ioStatus;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, extension->LowerDeviceObject, nullptr, 0, nullptr, &event,
                                          &ioStatus);
  if (irp == nullptr) {
    ExFreePoolWithTag(busInterface, kPoolTag);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // A PnP request starts as not supported: drivers that do not handle it pass it down unchanged,
  // so an unanswered query comes back as a failure.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  irp->IoStatus.Information = 0;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MinorFunction = IRP_MN_QUERY_INTERFACE;
  next->Parameters.QueryInterface.InterfaceType = &GUID_BUS_INTERFACE_STANDARD;
  next->Parameters.QueryInterface.Size = sizeof(BUS_INTERFACE_STANDARD);
  next->Parameters.QueryInterface.Version = 1;
  next->Parameters.QueryInterface.Interface = reinterpret_cast<INTERFACE*>(busInterface);
  next->Parameters.QueryInterface.InterfaceSpecificData = nullptr;

  NTSTATUS status = IoCallDriver(extension->LowerDeviceObject, irp);
  // The event and ioStatus live on this stack, so a pending request must finish before the
  // function returns. The I/O manager frees the IRP on completion, hence the status comes from
  // ioStatus.
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus.Status;
  }
  if (!NT_SUCCESS(status)) {
    ExFreePoolWithTag(busInterface, kPoolTag);
    return status;
  }

  UCHAR header[board::kConfigHeaderLength];
  if (busInterface->GetBusData(busInterface->Context, PCI_WHICHSPACE_CONFIG, header, 0, sizeof header) !=
      sizeof header) {
    // The successful query took a reference. It is dropped before the free because Context is read
    // from the table itself.
    busInterface->InterfaceDereference(busInterface->Context);
    ExFreePoolWithTag(busInterface, kPoolTag);
    return STATUS_UNSUCCESSFUL;
  }
  extension->BusInterface = busInterface;
  return STATUS_SUCCESS;
}

void ReleaseBusInterface(PDEVICE_EXTENSION extension) {
  if (extension->BusInterface == nullptr) return;
  extension->BusInterface->InterfaceDereference(extension->BusInterface->Context);
  ExFreePoolWithTag(extension->BusInterface, kPoolTag);
  // Without this reset, the next GetBusInterface would report success with a freed table.
  extension->BusInterface = nullptr;
}

}  // namespace tk40912pci
