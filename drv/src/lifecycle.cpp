// The driver's entry point, adding a board (number, names, link and the
// "Board_number" registry value), and create and close.
#include "driver.h"

namespace tk40912pci {

// AddDevice increments before use, so the first board gets number 0. No failure or removal path
// lowers the counter: if boards 0 and 1 were added and 1 is removed, the next gets 2.
LONG volatile DeviceCounter = -1;

// Nothing is left to free here, since the removal request has already taken down each board's link
// and device.
void DriverUnload(PDRIVER_OBJECT DriverObject) { UNREFERENCED_PARAMETER(DriverObject); }

// Touches no hardware and is not counted in Outstanding, so a handle can be opened while the board
// is stopped; DispatchReadWrite does the refusing.
NTSTATUS DispatchCreateClose(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PAGED_CODE();
  UNREFERENCED_PARAMETER(DeviceObject);
  Irp->IoStatus.Status = STATUS_SUCCESS;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

// Writes or deletes the value in the device's own registry key, which is found through the
// physical device object.
NTSTATUS SetBoardNumber(PDEVICE_EXTENSION extension, BOOLEAN set) {
  PAGED_CODE();
  HANDLE key;
  NTSTATUS status =
      IoOpenDeviceRegistryKey(extension->PhysicalDeviceObject, PLUGPLAY_REGKEY_DEVICE, KEY_SET_VALUE, &key);
  if (!NT_SUCCESS(status)) return status;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, TK_WTEXT("Board_number"));
  if (set) {
    ULONG number = extension->DeviceNumber;
    status = ZwSetValueKey(key, &name, 0, REG_DWORD, &number, sizeof number);
  } else {
    status = ZwDeleteValueKey(key, &name);
  }
  NTSTATUS closed = ZwClose(key);
  // The first failure wins; an error from closing the key is reported only if the write or delete
  // succeeded.
  if (!NT_SUCCESS(status)) return status;
  return NT_SUCCESS(closed) ? STATUS_SUCCESS : closed;
}

// Each failure undoes the earlier steps in reverse order. The extension is part of the device
// object, so IoDeleteDevice frees it and nothing may use it afterwards.
NTSTATUS AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject) {
  PAGED_CODE();
  const ULONG number = static_cast<ULONG>(InterlockedIncrement(&DeviceCounter));

  // A number of 100 or more does not fit the name: the board is not added.
  WCHAR deviceNameBuffer[kDeviceNameChars];
  NTSTATUS status = RtlStringCchPrintfW(deviceNameBuffer, kDeviceNameChars, kDeviceNameFormat, number);
  if (!NT_SUCCESS(status)) return status;
  UNICODE_STRING deviceName;
  RtlInitUnicodeString(&deviceName, deviceNameBuffer);

  PDEVICE_OBJECT device;
  status = IoCreateDevice(DriverObject, sizeof(DEVICE_EXTENSION), &deviceName, kDeviceType,
                          FILE_DEVICE_SECURE_OPEN, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;

  auto* extension = static_cast<PDEVICE_EXTENSION>(device->DeviceExtension);
  extension->DeviceObject = device;
  extension->PhysicalDeviceObject = PhysicalDeviceObject;
  extension->DeviceNumber = number;
  // Null means not held: ReleaseHardware skips such a member, so removing a board that was never
  // started is harmless.
  extension->Registers = nullptr;
  extension->Aperture = nullptr;
  extension->BusInterface = nullptr;
  extension->InterruptObject = nullptr;
  extension->DmaAdapter = nullptr;
  extension->TransferActive = FALSE;
  extension->CurrentIrp = nullptr;
  // Not started yet: requests are refused until the start.
  extension->Outstanding = 0;
  // TRUE also makes DrainRequests return at once before a first start, when ResumeRequests has not
  // yet added the count that a drain gives back.
  extension->Stopping = TRUE;
  KeInitializeEvent(&extension->Idle, NotificationEvent, TRUE);

  status = RtlStringCchPrintfW(extension->SymbolicLinkBuffer, kSymbolicLinkChars, kSymbolicLinkFormat, number);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  // The string only points at its buffer, so that buffer lives in the extension: removal still
  // needs the name long after this function's stack is gone.
  RtlInitUnicodeString(&extension->SymbolicLinkName, extension->SymbolicLinkBuffer);
  status = IoCreateSymbolicLink(&extension->SymbolicLinkName, &deviceName);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }

  // PassDown and ForwardAndWait send to the device returned here, not to the physical device
  // object directly.
  extension->LowerDeviceObject = IoAttachDeviceToDeviceStack(device, PhysicalDeviceObject);
  if (extension->LowerDeviceObject == nullptr) {
    IoDeleteSymbolicLink(&extension->SymbolicLinkName);
    IoDeleteDevice(device);
    return STATUS_DEVICE_REMOVED;
  }

  status = SetBoardNumber(extension, TRUE);
  if (!NT_SUCCESS(status)) {
    IoDetachDevice(extension->LowerDeviceObject);
    IoDeleteSymbolicLink(&extension->SymbolicLinkName);
    IoDeleteDevice(device);
    return status;
  }

  // With direct I/O the I/O manager locks the caller's buffer and describes it by an MDL, which
  // StartIo measures and the DMA calls take.
  device->Flags |= DO_POWER_PAGABLE | DO_DIRECT_IO;
  // Registers the routine that IoRequestDpc queues from InterruptService, so it has to be in place
  // before a start connects the interrupt.
  IoInitializeDpcRequest(device, DpcForIsr);
  // Cleared last, because the I/O manager lets nobody open the device while this flag is set.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

}  // namespace tk40912pci

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  UNREFERENCED_PARAMETER(RegistryPath);
  using namespace tk40912pci;
  // The counter starts at -1 with every load of the driver image, and this is
  // where the image is loaded.
  DeviceCounter = -1;
  DriverObject->DriverUnload = DriverUnload;
  DriverObject->DriverExtension->AddDevice = AddDevice;
  // IoStartPacket hands requests to StartIo one at a time, which is why the extension holds the
  // state of a single transfer.
  DriverObject->DriverStartIo = StartIo;
  DriverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
  DriverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
  DriverObject->MajorFunction[IRP_MJ_READ] = DispatchReadWrite;
  DriverObject->MajorFunction[IRP_MJ_WRITE] = DispatchReadWrite;
  DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
  DriverObject->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  return STATUS_SUCCESS;
}
