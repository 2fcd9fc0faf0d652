// The four I/O controls: one 32-bit word of the register region or the aperture.
#include "driver.h"

namespace tk40912pci {

// Turns the control code into a direction and a region, then checks lengths before reading the
// buffer. *offset is in bytes and usable only on success, while *write and *aperture are already
// set when a later check fails.
NTSTATUS CheckControl(ULONG code, ULONG inputLength, ULONG outputLength, const void* buffer, bool* write,
                      bool* aperture, ULONG* offset) {
  switch (code) {
    case IOCTL_READ_REGISTER:
      *write = false, *aperture = false;
      break;
    case IOCTL_WRITE_REGISTER:
      *write = true, *aperture = false;
      break;
    case IOCTL_READ_APERTURE:
      *write = false, *aperture = true;
      break;
    case IOCTL_WRITE_APERTURE:
      *write = true, *aperture = true;
      break;
    default:
      return STATUS_INVALID_DEVICE_REQUEST;
  }
  // A write brings offset and value, eight bytes; a read brings the offset and needs room for four
  // bytes back.
  if (inputLength < (*write ? 8u : 4u) || (!*write && outputLength < 4)) return STATUS_INVALID_BUFFER_SIZE;
  RtlCopyMemory(offset, buffer, sizeof(ULONG));
  if (*offset % 4 != 0) return STATUS_INVALID_PARAMETER;
  // Alignment makes this bound enough: in the register region the last accepted offset is 0xFFFFC,
  // whose word ends exactly at 0x100000.
  if (*offset >= (*aperture ? kApertureLength : kRegisterRegionLength)) return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PAGED_CODE();
  auto* extension = static_cast<PDEVICE_EXTENSION>(DeviceObject->DeviceExtension);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  auto* buffer = static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer);
  bool write = false, aperture = false;
  ULONG offset = 0;
  ULONG_PTR information = 0;
  NTSTATUS status = CheckControl(stack->Parameters.DeviceIoControl.IoControlCode,
                                 stack->Parameters.DeviceIoControl.InputBufferLength,
                                 stack->Parameters.DeviceIoControl.OutputBufferLength, buffer, &write, &aperture,
                                 &offset);
  if (NT_SUCCESS(status)) {
    volatile ULONG* region = aperture ? extension->Aperture : extension->Registers;
    if (region == nullptr) {
      status = STATUS_DEVICE_NOT_READY;  // the board is not started
    } else if (write) {
      ULONG value;
      RtlCopyMemory(&value, buffer + sizeof(ULONG), sizeof value);
      // The region pointer counts words, so byte offset 0xDE004 becomes index 0x37801.
      WRITE_REGISTER_ULONG(region + offset / sizeof(ULONG), value);
      KeMemoryBarrier();
    } else {
      const ULONG value = READ_REGISTER_ULONG(region + offset / sizeof(ULONG));
      // Buffered I/O shares one buffer for input and output, so the result overwrites the offset,
      // which CheckControl has already copied out.
      RtlCopyMemory(buffer, &value, sizeof value);
      information = sizeof value;
    }
  }
  Irp->IoStatus.Status = status;
  // This is the byte count copied back to the caller: four after a read, zero after a write or
  // failure.
  Irp->IoStatus.Information = information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  // The IRP may be gone once completed, so the local status is returned.
  return status;
}

}  // namespace tk40912pci
