// The hardware address of a network device from the system's interface
// list (getifaddrs): its link-layer entry carries the address.
#include "platform/host_adapter_address.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <cstring>

namespace tk::platform {

bool DeviceHasHardwareAddress(const char* device_name, const uint8_t mac[6]) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  // The link-layer entry (AF_PACKET) of a device carries its hardware address.
  for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if (entry->ifa_name == nullptr || std::strcmp(entry->ifa_name, device_name) != 0) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    found = link->sll_halen == 6 && std::memcmp(link->sll_addr, mac, 6) == 0;
  }
  freeifaddrs(list);
  return found;
}

}  // namespace tk::platform
