// Driver and device objects, the object namespace (device names and symbolic
// links) and device stacks.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel_state.h"

namespace tk::kernel::detail {
namespace {

// Keeps driver and device objects, the tables of device names and symbolic links, and the stacks
// that devices form by attaching. One lock covers both tables, the drivers' device lists, the
// deleted flags and changes to attachments. Devices live by a reference count: IoCreateDevice
// gives the first reference, IoDeleteDevice takes the device out of the name table and list and
// drops it, and the last DereferenceDevice frees the memory. A deleted device can therefore still
// exist while others hold it.
std::mutex namespaceLock;
// Built on first use, so it does not depend on the order in which static objects of different
// files are set up.
std::map<std::u16string, PDEVICE_OBJECT>& DeviceNames() {
  static std::map<std::u16string, PDEVICE_OBJECT> names;
  return names;
}
std::map<std::u16string, std::u16string>& SymbolicLinks() {
  static std::map<std::u16string, std::u16string> links;
  return links;
}

// The I/O manager's answer to a major function that a driver does not handle.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // Returns the constant because the IRP may already be freed once it is completed.
  return STATUS_INVALID_DEVICE_REQUEST;
}

// Leaves the name table and the driver's list alone, so the device must be out of both before this
// runs.
void FreeDevice(PDEVICE_OBJECT device) {
  std::free(device->Kernel->extensionBlock);
  delete device->Kernel;
  delete device;
}

}  // namespace

// Standard layout, so that the driver object (its first member) converts back.
struct DriverObjectBlock {
  DRIVER_OBJECT object;
  DRIVER_EXTENSION extension;
  WCHAR* name;
};

PDRIVER_OBJECT CreateDriverObject(std::u16string name) {
  auto* block = new DriverObjectBlock{};
  // One extra, zeroed element ends the string. DriverName points into this buffer, so it has to
  // live as long as the driver object.
  block->name = new WCHAR[name.size() + 1]{};
  std::copy(name.begin(), name.end(), block->name);
  block->object.DriverExtension = &block->extension;
  block->extension.DriverObject = &block->object;
  RtlInitUnicodeString(&block->object.DriverName, block->name);
  // Filling each entry lets IoCallDriver call through the table without testing for null; the
  // driver overwrites those it handles.
  for (auto& routine : block->object.MajorFunction) routine = InvalidDeviceRequest;
  return &block->object;
}

void DeleteDriverObject(PDRIVER_OBJECT driver) {
  // The driver object is the first member of its block.
  auto* block = reinterpret_cast<DriverObjectBlock*>(driver);
  delete[] block->name;
  delete block;
}

void ReferenceDevice(PDEVICE_OBJECT device) { device->Kernel->references++; }

void DereferenceDevice(PDEVICE_OBJECT device) {
  if (--device->Kernel->references == 0) FreeDevice(device);
}

PDEVICE_OBJECT ReferenceDeviceByName(const std::u16string& name) {
  std::lock_guard<std::mutex> guard(namespaceLock);
  std::u16string target = name;
  // Follows one link only: if link A names link B, looking up A searches the device names for B
  // and finds nothing.
  if (auto link = SymbolicLinks().find(name); link != SymbolicLinks().end()) target = link->second;
  auto found = DeviceNames().find(target);
  if (found == DeviceNames().end()) return nullptr;
  // Counted under the lock that IoDeleteDevice needs to erase the name, so the device cannot be
  // freed between the lookup and the count.
  ReferenceDevice(found->second);
  return found->second;
}

bool DeviceDeleted(PDEVICE_OBJECT device) {
  std::lock_guard<std::mutex> guard(namespaceLock);
  return device->Kernel->deleted;
}

}  // namespace tk::kernel::detail

using namespace tk::kernel::detail;

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize,
                        PUNICODE_STRING deviceName, DEVICE_TYPE deviceType,
                        ULONG deviceCharacteristics, BOOLEAN /*exclusive*/,
                        PDEVICE_OBJECT* deviceObject) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice");
  std::u16string name = FromUnicodeString(deviceName);
  auto* device = new DEVICE_OBJECT{};
  device->Kernel = new KernelDeviceState;
  device->Kernel->name = name;
  if (deviceExtensionSize != 0) {
    // aligned_alloc takes a size that is a multiple of the alignment, so it is rounded up: 20
    // bytes become 32.
    void* extension = std::aligned_alloc(16, (deviceExtensionSize + 15) / 16 * 16);
    if (extension == nullptr) {
      delete device->Kernel;
      delete device;
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(extension, 0, deviceExtensionSize);
    device->Kernel->extensionBlock = extension;
    device->DeviceExtension = extension;
  }
  device->DriverObject = driverObject;
  device->DeviceType = deviceType;
  device->Characteristics = deviceCharacteristics;
  device->Flags = DO_DEVICE_INITIALIZING;
  device->StackSize = 1;
  {
    std::lock_guard<std::mutex> guard(namespaceLock);
    if (!name.empty()) {
      if (DeviceNames().count(name) != 0) {
        // The device is in neither the name table nor the driver's list yet, so it can be freed
        // directly.
        FreeDevice(device);
        return STATUS_OBJECT_NAME_COLLISION;
      }
      DeviceNames()[name] = device;
    }
    // New devices go to the front, so the driver's list runs from newest to oldest.
    device->NextDevice = driverObject->DeviceObject;
    driverObject->DeviceObject = device;
  }
  *deviceObject = device;
  return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT deviceObject) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteDevice");
  {
    std::lock_guard<std::mutex> guard(namespaceLock);
    if (deviceObject->Kernel->deleted) {
      tk::kernel::ReportViolation("IoDeleteDevice of a deleted device");
      return;
    }
    deviceObject->Kernel->deleted = true;
    if (!deviceObject->Kernel->name.empty()) DeviceNames().erase(deviceObject->Kernel->name);
    // Walks the links themselves rather than the devices, so the first entry needs no special
    // case: in the list C, B, A, deleting B makes C's NextDevice point to A.
    PDEVICE_OBJECT* link = &deviceObject->DriverObject->DeviceObject;
    while (*link != nullptr && *link != deviceObject) link = &(*link)->NextDevice;
    if (*link == deviceObject) *link = deviceObject->NextDevice;
    if (deviceObject->AttachedDevice != nullptr)
      tk::kernel::ReportViolation("IoDeleteDevice of a device that still has a device attached");
  }
  // Comes last because it may free the device, which the steps above still read.
  DereferenceDevice(deviceObject);
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateSymbolicLink");
  std::u16string link = FromUnicodeString(symbolicLinkName);
  if (link.empty()) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(namespaceLock);
  if (SymbolicLinks().count(link) != 0 || DeviceNames().count(link) != 0)
    return STATUS_OBJECT_NAME_COLLISION;
  // The target is stored as text and not checked, so a link may be made before its device exists.
  SymbolicLinks()[link] = FromUnicodeString(deviceName);
  return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteSymbolicLink");
  std::lock_guard<std::mutex> guard(namespaceLock);
  return SymbolicLinks().erase(FromUnicodeString(symbolicLinkName)) != 0 ? STATUS_SUCCESS
                                                                         : STATUS_OBJECT_NAME_NOT_FOUND;
}

// Takes neither the lock nor a reference, so the caller must keep the stack from changing or being
// freed meanwhile. A device with nothing attached is its own top.
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT deviceObject) {
  while (deviceObject->AttachedDevice != nullptr) deviceObject = deviceObject->AttachedDevice;
  return deviceObject;
}

// Attaches above the current top, which need not be targetDevice, and returns that top: the device
// to pass requests down to and later to give to IoDetachDevice. Null means that the top is already
// deleted and nothing was attached.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT sourceDevice, PDEVICE_OBJECT targetDevice) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoAttachDeviceToDeviceStack");
  std::lock_guard<std::mutex> guard(namespaceLock);
  PDEVICE_OBJECT top = IoGetAttachedDevice(targetDevice);
  if (top->Kernel->deleted) return nullptr;
  top->AttachedDevice = sourceDevice;
  // One more location than the device below: over a physical device with 1, the first driver gets
  // 2 and a filter above it 3. IRPs are sized from this.
  sourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  return top;
}

// Takes the lower device of the pair, not the one that is leaving.
void IoDetachDevice(PDEVICE_OBJECT targetDevice) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoDetachDevice");
  std::lock_guard<std::mutex> guard(namespaceLock);
  if (targetDevice->AttachedDevice == nullptr)
    tk::kernel::ReportViolation("IoDetachDevice of a device with nothing attached");
  targetDevice->AttachedDevice = nullptr;
}
