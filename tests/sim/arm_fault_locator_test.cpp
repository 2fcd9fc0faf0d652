// Which bytes an ARM-state load or store reaches, as the fault locator
// computes them from the registers the faulting instruction found.
#include "cores/arm_fault_locator.h"

#include <gtest/gtest.h>

#include <map>

#include "case_name.h"

namespace tk::sim::cores {
namespace {

struct AccessCase {
  const char* what;
  std::uint32_t instruction;
  std::uint32_t first;  // expected; size 0 = no access
  std::uint32_t size;
};

// r0..r14 hold 0x1000 * (index + 1); sp (r13) 0xE000.
std::uint32_t Register(unsigned index) { return 0x1000 * (index + 1); }
constexpr std::uint32_t kPc = 0x800;

class DataAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(DataAccess, RangeFromTheRegisters) {
  const auto range = DataAccessOf(GetParam().instruction, kPc, Register);
  if (GetParam().size == 0) {
    EXPECT_FALSE(range.has_value());
    return;
  }
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->first, GetParam().first);
  EXPECT_EQ(range->size, GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataAccess,
    ::testing::Values(AccessCase{"StrR0AtR1", 0xE5810000, 0x2000, 4},
                      AccessCase{"LdrbPreIndexedMinus4", 0xE5710004, 0x2000 - 4, 1},     // ldrb r0, [r1, #-4]!
                      AccessCase{"LdrPostIndexedUsesTheBase", 0xE4910008, 0x2000, 4},    // ldr r0, [r1], #8
                      AccessCase{"LdrRegisterShifted", 0xE7910102, 0x2000 + (0x3000 << 2), 4},  // ldr r0, [r1, r2, lsl #2]
                      AccessCase{"LdrPcRelative", 0xE59F0010, kPc + 8 + 0x10, 4},        // ldr r0, [pc, #16]
                      AccessCase{"Strh", 0xE1C100B6, 0x2006, 2},                          // strh r0, [r1, #6]
                      AccessCase{"Ldrd", 0xE1C120D8, 0x2008, 8},                          // ldrd r2, r3, [r1, #8]
                      AccessCase{"Ldrsb", 0xE1D100D1, 0x2001, 1},                         // ldrsb r0, [r1, #1]
                      AccessCase{"PushFiveRegisters", 0xE92D40F0, 0xE000 - 20, 20},       // push {r4-r7, lr}
                      AccessCase{"PopThreeRegisters", 0xE8BD8070, 0xE000, 16},            // pop {r4-r6, pc}
                      AccessCase{"Vldr", 0xED910B02, 0x2008, 8},                          // vldr d0, [r1, #8]
                      AccessCase{"Ldrex", 0xE1910F9F, 0x2000, 4},                         // ldrex r0, [r1]
                      AccessCase{"AddIsNoAccess", 0xE0810002, 0, 0},                      // add r0, r1, r2
                      AccessCase{"BranchIsNoAccess", 0xEAFFFFFE, 0, 0}),
    test::ByWhat());

TEST(LocateDataFault, FindsTheFaultingStoreAfterEarlierAccessesOfTheBlock) {
  // str r0, [r2]; ldr r0, [r3]; str r0, [r1]: r1 points nowhere.
  const std::map<std::uint32_t, std::uint32_t> code = {{0x800, 0xE5820000}, {0x804, 0xE5930000}, {0x808, 0xE5810000}};
  ArmRegisters core{[&](std::uint32_t address) -> std::optional<std::uint32_t> {
                      auto found = code.find(address);
                      if (found == code.end()) return std::nullopt;
                      return found->second;
                    },
                    Register};
  EXPECT_EQ(LocateDataFault(core, 0x800, 0x2000), 0x808u);
  EXPECT_EQ(LocateDataFault(core, 0x800, 0x4000), 0x804u);
  EXPECT_FALSE(LocateDataFault(core, 0x800, 0x9000).has_value()) << "no instruction reaches it";
}

}  // namespace
}  // namespace tk::sim::cores
