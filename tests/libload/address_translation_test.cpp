// TranslateAddress over every window and mode.
#include <gtest/gtest.h>

#include "address_translation.h"

namespace tk {
namespace {

constexpr auto R = AccessMode::Read;
constexpr auto W = AccessMode::Write;
constexpr auto L = AccessMode::Load;

// Who makes the access, and what must come back. -1/-1 is the central ARM core, a cluster number
// with core -1 is that cluster's ARM core, and a cluster with a core number is a VX core. The
// accepted cases expect 0x60000000 or more, which leaves 0 free to mean a refusal.
struct Case {
  const char* what;
  int32_t cluster;
  int32_t core;
  uint32_t address;
  uint64_t bytes;
  AccessMode mode;
  uint32_t expected;  // 0 = refused
};

// GoogleTest finds this through the argument's type and prints the case name for a parameter
// instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class Translate : public ::testing::TestWithParam<Case> {};

// The mode counts besides the range: 0xA00007FC takes a 4-byte write but refuses a 4-byte load.
TEST_P(Translate, GivesBusAddressOrRefuses) {
  const Case& c = GetParam();
  EXPECT_EQ(TranslateAddress(c.cluster, c.core, c.address, c.bytes, c.mode), c.expected) << c.what;
}

// Local addresses get the base of their space added. Cluster c starts at 0x80000000 + c *
// 0x20000000, and VX core k has its local memory at 0x100000 + k * 0x80000 inside it: cluster 2,
// core 1, address 0 gives 0xC0000000 + 0x180000 = 0xC0180000. A range may end exactly on a
// window's edge, so a write of 4 bytes at 0x6005FFFC passes and one of 8 does not. The last case
// needs the 64-bit count: cut to 32 bits, 0x60100000 + 0x3FFFFFFFC would end at 0x600FFFFC, below
// its own start.
INSTANTIATE_TEST_SUITE_P(
    Windows, Translate,
    ::testing::Values(
        Case{"no bytes", -1, -1, 0x60000000, 0, R, 0},
        // central space by absolute address, any descriptor
        Case{"central start", 2, 1, 0x60000000, 4, W, 0x60000000},
        Case{"exchange blocks readable", -1, -1, 0x60060000, 128, R, 0x60060000},
        Case{"exchange blocks not writable", -1, -1, 0x60060000, 4, W, 0},
        Case{"write ending at exchange blocks", -1, -1, 0x6005FFFC, 4, W, 0x6005FFFC},
        Case{"write passing into exchange blocks", -1, -1, 0x6005FFFC, 8, W, 0},
        Case{"load into exchange blocks", 0, 0, 0x6007FFFC, 4, L, 0},
        Case{"read to end of first 512 KiB", -1, -1, 0x6007FFFC, 4, R, 0x6007FFFC},
        Case{"read past first 512 KiB", -1, -1, 0x6007FFFC, 8, R, 0},
        Case{"central gap", -1, -1, 0x60080000, 4, R, 0},
        Case{"central upper memory", -1, -1, 0x60100000, 4, W, 0x60100000},
        Case{"central upper end", -1, -1, 0x7FFFFFFC, 4, L, 0x7FFFFFFC},
        Case{"central upper past end", -1, -1, 0x7FFFFFFC, 8, R, 0},
        // cluster spaces by absolute address
        Case{"cluster ARM memory", -1, -1, 0xA0000800, 4, L, 0xA0000800},
        Case{"cluster ARM stub area load", -1, -1, 0xA00007FC, 4, L, 0},
        Case{"cluster ARM stub area write", -1, -1, 0xA00007FC, 4, W, 0xA00007FC},
        Case{"cluster ARM memory end", 0, -1, 0x8003FFFC, 8, R, 0},
        Case{"cluster registers", 0, -1, 0x80080000, 4, R, 0},
        Case{"VX local memories", -1, 0, 0xE0100000, 0x200000, W, 0xE0100000},
        Case{"straddles 0x300000", 1, -1, 0xA02FFFF0, 32, R, 0},
        Case{"cluster upper memory", 3, 3, 0xE0300000, 16, W, 0xE0300000},
        Case{"cluster upper end", 3, 3, 0xFFFFFFFC, 4, W, 0xFFFFFFFC},
        Case{"cluster upper past 4 GiB", 3, 3, 0xFFFFFFFC, 8, R, 0},
        // local addresses
        Case{"central ARM local", -1, -1, 0x100, 4, W, 0x60000100},
        Case{"central ARM local exchange", -1, -1, 0x60000, 4, W, 0},
        Case{"central ARM local upper", -1, -1, 0x100000, 4, R, 0x60100000},
        Case{"cluster -1 with a VX core", -1, 0, 0x100, 4, R, 0},
        Case{"cluster ARM local", 1, -1, 0x800, 4, L, 0xA0000800},
        Case{"cluster ARM local stub area", 1, -1, 0x7FC, 4, L, 0},
        Case{"cluster ARM straddle", 1, -1, 0x2FFFF0, 32, R, 0},
        Case{"cluster ARM VX memory", 1, -1, 0x100000, 4, R, 0xA0100000},
        Case{"VX local", 2, 1, 0, 4, R, 0xC0180000},
        Case{"VX local last word", 0, 3, 0x7FFFC, 4, W, 0x802FFFFC},
        Case{"VX local past end", 0, 3, 0x7FFFC, 8, W, 0},
        Case{"VX stub area load", 0, 0, 0x7FC, 4, L, 0},
        Case{"VX after stub area load", 0, 0, 0x800, 4, L, 0x80100800},
        Case{"VX cluster memory", 1, 0, 0x340000, 4, W, 0xA0340000},
        Case{"VX below cluster memory", 1, 0, 0x33FFFC, 4, R, 0},
        Case{"VX cluster memory end", 1, 0, 0x1FFFFFFC, 8, R, 0},
        Case{"count near 4 GiB cannot wrap", -1, -1, 0x60100000, 0x3FFFFFFFCull * 1, R, 0}));

}  // namespace
}  // namespace tk
