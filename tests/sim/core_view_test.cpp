// A core's view of the board with the words the board acts on: the page of
// every claimed word in plain memory becomes a device page, in every place
// the core reaches it, and nothing else of the view changes.
#include "cores/core_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tk::sim::cores {
namespace {

struct ClaimCase {
  const char* what;
  CoreId core;
  std::uint32_t claimed;                 // a claimed bus word
  std::vector<std::uint32_t> device_at;  // core addresses that must now be device words of it
};

std::uint64_t Covered(const CoreView& view) {
  std::uint64_t bytes = 0;
  for (const Region& region : view) bytes += region.length;
  return bytes;
}

class ClaimedWords : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ClaimedWords, BecomeDevicePagesWhereverTheCoreReachesThem) {
  const ClaimCase& c = GetParam();
  const CoreView plain = ViewOf(c.core);
  const CoreView view = ViewOf(c.core, {{c.claimed, std::uint64_t{c.claimed} + 4}});

  EXPECT_EQ(Covered(view), Covered(plain)) << "the view reaches the same bytes";
  for (std::size_t i = 1; i < view.size(); ++i) {
    EXPECT_LE(view[i - 1].end(), view[i].begin) << "regions sorted and apart";
  }
  for (std::uint32_t address : c.device_at) {
    const Region* region = FindRegion(view, address, 4);
    ASSERT_NE(region, nullptr) << std::hex << address;
    EXPECT_EQ(region->kind, RegionKind::Device) << std::hex << address;
    EXPECT_EQ(region->bus + (address - region->begin), c.claimed) << std::hex << address;
    // Only the claimed word's page: the page before it stays memory.
    const Region* before = FindRegion(view, (address & ~0xFFFu) - 4, 4);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->kind, RegionKind::Memory) << std::hex << address;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClaimedWords,
    ::testing::Values(
        // The central start command: in the central core's local memory and
        // in the central space every core reaches.
        ClaimCase{"central core", {-1, -1}, 0x60060010, {0x00060010, 0x60060010}},
        ClaimCase{"cluster ARM core", {2, -1}, 0x60060010, {0x60060010}},
        ClaimCase{"VX core", {1, 3}, 0x60060010, {0x60060010}},
        // A word in cluster 1's ARM memory, local to that cluster's ARM core.
        ClaimCase{"cluster memory", {1, -1}, 0xA0001000, {0x00001000, 0xA0001000}}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

TEST(ClaimedWordsInWindows, LeaveTheViewAsItIs) {
  // The start registers lie in register windows, which are device regions already.
  const CoreId core{0, -1};
  const CoreView plain = ViewOf(core);
  const CoreView view = ViewOf(core, {{tk_arm_start_register(0), tk_arm_start_register(0) + 4},
                                      {tk_vx_start_register(3), tk_vx_start_register(3) + 4}});
  ASSERT_EQ(view.size(), plain.size());
  for (std::size_t i = 0; i < view.size(); ++i) {
    EXPECT_EQ(view[i].begin, plain[i].begin);
    EXPECT_EQ(view[i].length, plain[i].length);
    EXPECT_EQ(view[i].kind, plain[i].kind);
  }
}

}  // namespace
}  // namespace tk::sim::cores
