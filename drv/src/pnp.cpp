// Plug and Play requests of a board's device.
#include "driver.h"

namespace tk40912pci {
namespace {

IO_COMPLETION_ROUTINE StartCompletion;

// The returned status halts completion, so the request belongs to DispatchPnp again and can still
// be completed there.
NTSTATUS StartCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  UNREFERENCED_PARAMETER(DeviceObject);
  UNREFERENCED_PARAMETER(Irp);
  KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the start request down and waits for the lower drivers; the request
// comes back to this driver to complete.
NTSTATUS ForwardAndWait(PDEVICE_EXTENSION extension, PIRP Irp) {
  PAGED_CODE();
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(Irp);
  // The three TRUE values run the routine on success, error and cancel alike, so the wait below
  // ends whatever the outcome.
  IoSetCompletionRoutine(Irp, StartCompletion, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(extension->LowerDeviceObject, Irp);
  if (status == STATUS_PENDING) {
    // The event lies on this stack; a KernelMode wait keeps the stack from being paged out
    // meanwhile.
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = Irp->IoStatus.Status;
  }
  return status;
}

// Gives the request away: the caller must set its status first and not touch it afterwards.
NTSTATUS PassDown(PDEVICE_EXTENSION extension, PIRP Irp) {
  IoSkipCurrentIrpStackLocation(Irp);
  return IoCallDriver(extension->LowerDeviceObject, Irp);
}

}  // namespace

NTSTATUS DispatchPnp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PAGED_CODE();
  auto* extension = static_cast<PDEVICE_EXTENSION>(DeviceObject->DeviceExtension);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  NTSTATUS status;
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
      // The drivers below go first on a start, as the bus must enable the board before its
      // registers can be used.
      status = ForwardAndWait(extension, Irp);
      if (NT_SUCCESS(status))
        status = ConfigureHardware(extension, stack->Parameters.StartDevice.AllocatedResourcesTranslated);
      // Opens the gate last, with the interrupt connected; after a failed start Stopping remains
      // TRUE and requests are still refused.
      if (NT_SUCCESS(status)) ResumeRequests(extension);
      Irp->IoStatus.Status = status;
      IoCompleteRequest(Irp, IO_NO_INCREMENT);
      return status;

    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
      // Agreeing changes nothing yet: transfers go on until the stop or removal itself arrives.
      Irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(extension, Irp);

    case IRP_MN_STOP_DEVICE:
      // Draining comes first because a running transfer and its DPC still use the mappings, the
      // adapter and the interrupt.
      DrainRequests(extension);
      ReleaseHardware(extension);
      Irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(extension, Irp);

    case IRP_MN_REMOVE_DEVICE: {
      // After an earlier stop both calls find nothing left to do.
      DrainRequests(extension);
      ReleaseHardware(extension);
      Irp->IoStatus.Status = STATUS_SUCCESS;
      PDEVICE_OBJECT lower = extension->LowerDeviceObject;
      status = PassDown(extension, Irp);
      SetBoardNumber(extension, FALSE);  // its result does not matter any more
      IoDetachDevice(lower);
      IoDeleteSymbolicLink(&extension->SymbolicLinkName);
      // Last, since the link name and the other members read above live in the extension, which
      // goes with the device.
      IoDeleteDevice(DeviceObject);
      return status;
    }

    default:
      // Requests not handled here travel on with their status unchanged, as Plug and Play
      // requires.
      return PassDown(extension, Irp);
  }
}

}  // namespace tk40912pci
