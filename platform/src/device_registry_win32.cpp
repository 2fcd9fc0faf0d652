// Device registry and enumeration through the setup API: classes by name,
// the present devices of a class with their hardware identifiers, a value of
// a device's hardware key, and the property-change restart. A device is
// named between calls by its device instance identifier.
#include <windows.h>
// setupapi.h needs the declarations of windows.h first.
#include <setupapi.h>

#include <cstring>
#include <vector>

#include "platform/device_registry.h"
#include "win32_text.h"

namespace tk::platform {
namespace {

// A handle of the setup API or the registry, released on every path out.
template <typename Handle, auto kRelease>
class Owned {
 public:
  explicit Owned(Handle handle) : handle_(handle) {}
  ~Owned() {
    if (valid()) kRelease(handle_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  // Both kinds of call give INVALID_HANDLE_VALUE for none.
  bool valid() const { return handle_ != reinterpret_cast<Handle>(INVALID_HANDLE_VALUE) && handle_ != nullptr; }
  Handle get() const { return handle_; }

 private:
  Handle handle_;
};

using InfoList = Owned<HDEVINFO, ::SetupDiDestroyDeviceInfoList>;
using Key = Owned<HKEY, ::RegCloseKey>;

NtStatus LastStatus() { return win32::StatusOfError(::GetLastError()); }

// The strings of a REG_MULTI_SZ buffer, in order.
std::vector<std::string> MultiStrings(const std::vector<wchar_t>& buffer) {
  std::vector<std::string> strings;
  std::size_t at = 0;
  while (at < buffer.size() && buffer[at] != L'\0') {
    std::size_t end = at;
    while (end < buffer.size() && buffer[end] != L'\0') ++end;
    strings.push_back(win32::Narrow(std::wstring_view(buffer.data() + at, end - at)));
    at = end + 1;
  }
  return strings;
}

// The hardware identifiers of one element; empty when they cannot be read,
// which the caller takes as a failed read.
std::vector<std::string> HardwareIds(HDEVINFO list, SP_DEVINFO_DATA& element) {
  DWORD type = 0;
  DWORD required = 0;
  ::SetupDiGetDeviceRegistryPropertyW(list, &element, SPDRP_HARDWAREID, &type, nullptr, 0, &required);
  if (required == 0) return {};
  // Room for the terminating pair of NULs even if the value lacks them.
  std::vector<wchar_t> buffer(required / sizeof(wchar_t) + 2, L'\0');
  if (!::SetupDiGetDeviceRegistryPropertyW(list, &element, SPDRP_HARDWAREID, &type,
                                           reinterpret_cast<BYTE*>(buffer.data()), required, nullptr) ||
      (type != REG_MULTI_SZ && type != REG_SZ)) {
    return {};
  }
  return MultiStrings(buffer);
}

// Opens one device by its instance identifier in a list of its own and runs
// body(list, element) on it; exceptions become kStatusNoMemory.
template <typename Body>
NtStatus WithDevice(std::string_view instance_id, Body body) noexcept {
  try {
    const std::wstring wide = win32::Widen(instance_id);
    if (wide.empty()) return kStatusObjectNameInvalid;
    InfoList list(::SetupDiCreateDeviceInfoList(nullptr, nullptr));
    if (!list.valid()) return LastStatus();
    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof element;
    if (!::SetupDiOpenDeviceInfoW(list.get(), wide.c_str(), nullptr, 0, &element)) {
      const NtStatus status = LastStatus();
      // ERROR_NO_SUCH_DEVINST and its kind: the device is not there.
      return status == kStatusUnsuccessful ? kStatusObjectNameNotFound : status;
    }
    return body(list.get(), element);
  } catch (...) {
    return kStatusNoMemory;
  }
}

template <typename Body>
NtStatus Guarded(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return kStatusNoMemory;
  }
}

}  // namespace

NtStatus ClassGuidsFromName(std::string_view class_name, std::vector<ClassGuid>& guids) noexcept {
  return Guarded([&] {
    const std::wstring wide = win32::Widen(class_name);
    if (wide.empty()) return kStatusObjectNameInvalid;
    std::vector<GUID> found(4);
    DWORD required = 0;
    for (;;) {
      if (::SetupDiClassGuidsFromNameW(wide.c_str(), found.data(), static_cast<DWORD>(found.size()), &required)) {
        break;
      }
      if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || required <= found.size()) return LastStatus();
      found.resize(required);
    }
    guids.clear();
    for (DWORD i = 0; i < required && i < found.size(); ++i) {
      ClassGuid guid;
      std::memcpy(guid.bytes.data(), &found[i], sizeof(GUID));
      guids.push_back(guid);
    }
    return kStatusSuccess;
  });
}

NtStatus PresentDevices(const ClassGuid& class_guid, std::vector<DeviceInfo>& devices) noexcept {
  return Guarded([&] {
    GUID guid;
    std::memcpy(&guid, class_guid.bytes.data(), sizeof guid);
    InfoList list(::SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT));
    if (!list.valid()) return LastStatus();
    devices.clear();
    for (DWORD index = 0;; ++index) {
      SP_DEVINFO_DATA element{};
      element.cbSize = sizeof element;
      if (!::SetupDiEnumDeviceInfo(list.get(), index, &element)) {
        return ::GetLastError() == ERROR_NO_MORE_ITEMS ? kStatusSuccess : LastStatus();
      }
      DeviceInfo device;
      DWORD length = 0;
      ::SetupDiGetDeviceInstanceIdW(list.get(), &element, nullptr, 0, &length);
      std::vector<wchar_t> instance(length + 1, L'\0');
      if (length == 0 ||
          !::SetupDiGetDeviceInstanceIdW(list.get(), &element, instance.data(), length + 1, nullptr)) {
        return LastStatus();
      }
      device.instance_id = win32::Narrow(instance.data());
      device.hardware_ids = HardwareIds(list.get(), element);
      devices.push_back(std::move(device));
    }
  });
}

NtStatus QueryDeviceValue(std::string_view instance_id, std::string_view value_name,
                          RegistryValue& value) noexcept {
  return WithDevice(instance_id, [&](HDEVINFO list, SP_DEVINFO_DATA& element) {
    Key key(::SetupDiOpenDevRegKey(list, &element, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE));
    if (!key.valid()) return kStatusObjectNameNotFound;
    const std::wstring name = win32::Widen(value_name);
    if (name.empty()) return kStatusObjectNameInvalid;
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS result = ::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size);
    if (result != ERROR_SUCCESS) return win32::StatusOfError(static_cast<DWORD>(result));
    std::vector<std::uint8_t> data(size);
    result = ::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, data.data(), &size);
    if (result != ERROR_SUCCESS) return win32::StatusOfError(static_cast<DWORD>(result));
    data.resize(size);
    value.type = type;
    value.data = std::move(data);
    return kStatusSuccess;
  });
}

NtStatus RestartDevice(std::string_view instance_id) noexcept {
  return WithDevice(instance_id, [&](HDEVINFO list, SP_DEVINFO_DATA& element) {
    // A property change: the device's driver stack is stopped and started
    // again with the device's resources.
    SP_PROPCHANGE_PARAMS change{};
    change.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    change.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    change.StateChange = DICS_PROPCHANGE;
    change.Scope = DICS_FLAG_GLOBAL;
    change.HwProfile = 0;
    if (!::SetupDiSetClassInstallParamsW(list, &element, &change.ClassInstallHeader, sizeof change) ||
        !::SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, list, &element)) {
      return LastStatus();
    }
    return kStatusSuccess;
  });
}

}  // namespace tk::platform
