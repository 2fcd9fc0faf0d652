// The decoder of words with side effects: which claimed words a write reaches.
#include "hw/window_decoder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "case_name.h"

namespace tk::sim::hw {
namespace {

// Each row is one write and the claimed words it must report.
struct WriteCase {
  const char* what;
  // Address and length are 64 bits wide because an end can lie past 32 bits: 0xE0000000 +
  // 0x20000000 is 0x100000000.
  std::uint64_t address;
  std::uint64_t length;
  std::vector<std::uint32_t> seen;  // claimed words reported, in order
};

class WindowDecoderWrites : public ::testing::TestWithParam<WriteCase> {};

// Every case gets a fresh decoder with the same three claims, and all claims come before Freeze.
// The callback records the address of the word, so one claim of 8 bytes can appear as two entries.
TEST_P(WindowDecoderWrites, ReportEveryClaimedWordTheWriteTouches) {
  WindowDecoder decoder;
  std::vector<std::uint32_t> seen;
  auto record = [&](std::uint32_t word) { seen.push_back(word); };
  decoder.Claim(0x000CA014, 4, record);
  decoder.Claim(0x60060010, 8, record);  // two words
  decoder.Claim(0xE00CA018, 4, record);  // near the top of the bus
  decoder.Freeze();
  decoder.Wrote(GetParam().address, GetParam().length);
  EXPECT_EQ(seen, GetParam().seen);
}

// Ends are exclusive: 0x000C0000 + 0x5FFA0018 is 0x60060018, just past the second word of the
// two-word claim, so both its words are reported. A write of one byte at 0x000CA016 reports the
// start of its word, 0x000CA014.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowDecoderWrites,
    ::testing::Values(WriteCase{"ExactWord", 0x000CA014, 4, {0x000CA014}},
                      WriteCase{"OneByteInsideAWord", 0x000CA016, 1, {0x000CA014}},
                      WriteCase{"EndsJustBeforeTheWord", 0x000CA010, 4, {}},
                      WriteCase{"BeginsJustAfterTheWord", 0x000CA018, 4, {}},
                      WriteCase{"ZeroLength", 0x000CA014, 0, {}},
                      WriteCase{"BlockOverTwoClaims", 0x000C0000, 0x5FFA0018, {0x000CA014, 0x60060010, 0x60060014}},
                      WriteCase{"SecondWordOfAClaim", 0x60060014, 4, {0x60060014}},
                      WriteCase{"DmaBlockCoveringTheTop", 0xE0000000, 0x20000000, {0xE00CA018}},
                      WriteCase{"FarFromEverything", 0x40000000, 0x1000, {}}),
    test::ByWhat());

TEST(WindowDecoder, RefusesOverlapsMisalignmentAndLateClaims) {
  WindowDecoder decoder;
  auto none = [](std::uint32_t) {};
  decoder.Claim(0x1000, 8, none);
  EXPECT_THROW(decoder.Claim(0x1004, 4, none), std::logic_error);
  // Bytes 0x0FFC to 0x1003 begin below the claim but run into its first word.
  EXPECT_THROW(decoder.Claim(0x0FFC, 8, none), std::logic_error);
  EXPECT_THROW(decoder.Claim(0x2002, 4, none), std::logic_error);
  EXPECT_THROW(decoder.Claim(0x2000, 0, none), std::logic_error);
  decoder.Claim(0x1008, 4, none);  // adjacent is fine
  decoder.Freeze();
  // 0x3000 is aligned and unclaimed, so only the earlier Freeze can cause this refusal.
  EXPECT_THROW(decoder.Claim(0x3000, 4, none), std::logic_error);
}

}  // namespace
}  // namespace tk::sim::hw
