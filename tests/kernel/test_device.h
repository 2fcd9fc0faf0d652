// The device of a kernel test's own driver: made under a name with a DOS
// link, attached above the board's physical device, and taken apart again
// when Plug and Play removes it.
#pragma once

#include "tk_kernel/wdm.h"

namespace tk::test {

inline NTSTATUS AddTestDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo, const char16_t* name,
                              const char16_t* link, PDEVICE_OBJECT* device, PDEVICE_OBJECT* lower) {
  UNICODE_STRING deviceName, linkName;
  RtlInitUnicodeString(&deviceName, name);
  RtlInitUnicodeString(&linkName, link);
  NTSTATUS status = IoCreateDevice(driver, 0, &deviceName, 0x22, 0, FALSE, device);
  if (!NT_SUCCESS(status)) return status;
  IoCreateSymbolicLink(&linkName, &deviceName);
  *lower = IoAttachDeviceToDeviceStack(*device, pdo);
  (*device)->Flags |= DO_DIRECT_IO;
  (*device)->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

// Passes a Plug and Play request down; after a removal the device is gone.
inline NTSTATUS PassTestDevicePnp(PDEVICE_OBJECT device, PIRP irp, PDEVICE_OBJECT lower, const char16_t* link) {
  const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IoCallDriver(lower, irp);
  if (minor == IRP_MN_REMOVE_DEVICE) {
    UNICODE_STRING linkName;
    RtlInitUnicodeString(&linkName, link);
    IoDeleteSymbolicLink(&linkName);
    IoDetachDevice(lower);
    IoDeleteDevice(device);
  }
  return status;
}

}  // namespace tk::test
