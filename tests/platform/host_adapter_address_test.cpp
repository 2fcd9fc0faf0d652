// The hardware address lookup of network devices: a device owns a MAC address
// only when the name and all six bytes match, and every device with a 6-byte
// address owns the one that the system lists for it under /sys/class/net.
#include "platform/host_adapter_address.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "case_name.h"

namespace tk::platform {
namespace {

using Mac = std::array<std::uint8_t, 6>;

constexpr Mac kZero{0, 0, 0, 0, 0, 0};

// The loopback device is in every network namespace, with six zero bytes of
// hardware address.
struct LookupCase {
  const char* what;
  const char* device;
  Mac mac;
  bool owns;
};

class HardwareAddressLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(HardwareAddressLookup, MatchesNameAndAllSixBytes) {
  const LookupCase& c = GetParam();
  EXPECT_EQ(DeviceHasHardwareAddress(c.device, c.mac.data()), c.owns);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HardwareAddressLookup,
    ::testing::Values(LookupCase{"loopback and its address", "lo", kZero, true},
                      LookupCase{"first byte differs", "lo", Mac{1, 0, 0, 0, 0, 0}, false},
                      LookupCase{"last byte differs", "lo", Mac{0, 0, 0, 0, 0, 1}, false},
                      LookupCase{"a prefix of the name", "l", kZero, false},
                      LookupCase{"the name and more", "lo0", kZero, false},
                      LookupCase{"no name", "", kZero, false},
                      LookupCase{"no such device", "tk-no-such-device", kZero, false}),
    tk::test::ByWhat{});

// "aa:bb:cc:dd:ee:ff" as the system writes it; false for any other form.
bool ParseMac(const std::string& text, Mac& mac) {
  unsigned bytes[6];
  char end = 0;
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                  &bytes[4], &bytes[5], &end) != 6)
    return false;
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(bytes[i]);
  return true;
}

TEST(HardwareAddressLookup, EveryDeviceOwnsTheAddressTheSystemListsForIt) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    const std::string name = entry.path().filename().string();
    std::ifstream length_file(entry.path() / "addr_len");
    std::ifstream address_file(entry.path() / "address");
    int length = 0;
    std::string address;
    if (!(length_file >> length) || length != 6 || !(address_file >> address)) continue;
    Mac mac{};
    ASSERT_TRUE(ParseMac(address, mac)) << name << ": " << address;
    EXPECT_TRUE(DeviceHasHardwareAddress(name.c_str(), mac.data())) << name << " " << address;
    mac[5] ^= 0x01;
    EXPECT_FALSE(DeviceHasHardwareAddress(name.c_str(), mac.data())) << name << " with its last bit changed";
    ++checked;
  }
  EXPECT_GT(checked, 0) << "the loopback device at least has a 6-byte address";
}

}  // namespace
}  // namespace tk::platform
