// The host adapter's MAC address on Windows, from the system's adapter list.
// A capture device is named "\Device\NPF_" followed by the adapter's name (its
// GUID in braces); the adapter of that name gives the hardware address.
#include <winsock2.h>
// iphlpapi.h needs the declarations of winsock2.h first.
#include <iphlpapi.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/host_adapter_address.h"

namespace tk::platform {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The device names this adapter: the name itself, or the name at the end of
// the device path.
bool Names(std::string_view device_name, std::string_view adapter_name) {
  if (adapter_name.empty() || device_name.size() < adapter_name.size()) return false;
  return EqualNoCase(device_name.substr(device_name.size() - adapter_name.size()), adapter_name);
}

}  // namespace

bool DeviceHasHardwareAddress(const char* device_name, const uint8_t mac[6]) {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the two calls; a few tries settle it.
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.assign(size, 0);
    result = ::GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                                   GAA_FLAG_SKIP_DNS_SERVER,
                                    nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return false;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->AdapterName == nullptr || !Names(device_name, adapter->AdapterName)) continue;
    return adapter->PhysicalAddressLength == 6 && std::memcmp(adapter->PhysicalAddress, mac, 6) == 0;
  }
  return false;
}

}  // namespace tk::platform
