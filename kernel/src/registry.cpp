// Device registry keys: the hardware ("device") and software ("driver") keys
// of a physical device object, with values set and deleted through handles.
#include <algorithm>
#include <cstring>
#include <set>

#include "kernel_state.h"

using namespace tk::kernel::detail;

namespace {

// The address of this record is the handle the driver sees. It refers to the bus device without
// owning it, so the device must outlive the handle.
struct KeyHandle {
  BusDevice* bus;
  ACCESS_MASK access;
};

// Guards the set of open handles; the values themselves are under each device's registryLock.
std::mutex handleLock;
std::set<KeyHandle*>& Handles() {
  static std::set<KeyHandle*> handles;
  return handles;
}

// Compares the handle only as an address, so an unknown or closed one gives null without being
// dereferenced.
KeyHandle* LookUp(HANDLE handle) {
  std::lock_guard<std::mutex> guard(handleLock);
  auto* key = static_cast<KeyHandle*>(handle);
  return Handles().count(key) != 0 ? key : nullptr;
}

}  // namespace

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT deviceObject, ULONG devInstKeyType, ACCESS_MASK desiredAccess,
                                 PHANDLE devInstRegKey) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoOpenDeviceRegistryKey");
  BusDevice* bus = BusOf(deviceObject);
  if (bus == nullptr || devInstRegKey == nullptr) return STATUS_INVALID_PARAMETER;
  // Only the hardware key can be opened, and the type must match exactly: a combination with other
  // flags is refused too.
  if (devInstKeyType != PLUGPLAY_REGKEY_DEVICE) return STATUS_NOT_SUPPORTED;
  // A failure status in the device's configuration becomes the result of the open, and no handle
  // is made.
  if (!NT_SUCCESS(bus->config.registryStatus)) return bus->config.registryStatus;
  auto* key = new KeyHandle{bus, desiredAccess};
  {
    std::lock_guard<std::mutex> guard(handleLock);
    Handles().insert(key);
  }
  GlobalCounters().registryHandles++;
  *devInstRegKey = key;
  return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG /*titleIndex*/, ULONG type,
                       PVOID data, ULONG dataSize) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "ZwSetValueKey");
  KeyHandle* key = LookUp(keyHandle);
  if (key == nullptr) return STATUS_INVALID_PARAMETER;
  if ((key->access & KEY_SET_VALUE) == 0) return static_cast<NTSTATUS>(0xC0000022);  // access denied
  // Null data is fine with size 0, which stores a value without bytes.
  if (dataSize != 0 && data == nullptr) return STATUS_INVALID_PARAMETER;
  std::vector<UCHAR> bytes(dataSize);
  if (dataSize != 0) std::memcpy(bytes.data(), data, dataSize);
  std::lock_guard<std::mutex> guard(key->bus->registryLock);
  // Replaces both type and data of a value that already exists. A null name is stored under the
  // empty name.
  key->bus->deviceKey[FromUnicodeString(valueName)] = {type, std::move(bytes)};
  return STATUS_SUCCESS;
}

NTSTATUS ZwDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "ZwDeleteValueKey");
  KeyHandle* key = LookUp(keyHandle);
  if (key == nullptr) return STATUS_INVALID_PARAMETER;
  if ((key->access & KEY_SET_VALUE) == 0) return static_cast<NTSTATUS>(0xC0000022);
  std::lock_guard<std::mutex> guard(key->bus->registryLock);
  return key->bus->deviceKey.erase(FromUnicodeString(valueName)) != 0 ? STATUS_SUCCESS
                                                                      : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS ZwClose(HANDLE handle) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "ZwClose");
  std::lock_guard<std::mutex> guard(handleLock);
  auto* key = static_cast<KeyHandle*>(handle);
  // The handle leaves the set before its record is deleted, under one lock, so a second close
  // finds nothing and fails instead of freeing twice.
  if (Handles().erase(key) == 0) return STATUS_INVALID_PARAMETER;
  delete key;
  GlobalCounters().registryHandles--;
  return STATUS_SUCCESS;
}
