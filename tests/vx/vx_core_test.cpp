// The VX interpreter: instruction semantics, jumps, the start stub, memory
// and register windows, the barrier, sleep, slices, every fault kind, and
// code that changes under the predecoded pages.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "hw/board_bus.h"
#include "hw/window_decoder.h"
#include "tk40912/board_map.h"
#include "case_name.h"
#include "vx_rig.h"

namespace tk::vx_test {
namespace {


// ---- arithmetic, logic, constants -----------------------------------------

struct AluCase {
  // One instruction with its operands and the value expected in r5. Rows with an immediate ignore
  // r4, and rows without operands ignore both registers.
  const char* what;
  std::uint32_t word;  // computes into r5 from r3 and r4
  std::uint32_t r3;
  std::uint32_t r4;
  std::uint32_t expected;
};

std::vector<AluCase> AluCases() {
  const auto R = [](std::uint32_t op) { return VX_ENCODE_R(op, 5, 3, 4); };
  const auto I = [](std::uint32_t op, std::uint32_t imm) { return VX_ENCODE_I(op, 5, 3, imm); };
  // Some rows worked out: 0x10000 * 0x10001 is 0x100010000, of which the low word 0x10000 stays; a
  // shift by 33 acts as a shift by 1, so 3 becomes 6; muli by 0xFFFE is 5 * -2 = -10, or
  // 0xFFFFFFF6. Division by zero does not fault: the quotient is all ones and the remainder is the
  // dividend. For sltui, 0xFFFF is extended to 0xFFFFFFFF before the unsigned comparison, so
  // 0xFFFFFFFE is less.
  return {
      {"add", R(VX_OP_ADD), 7, 5, 12},
      {"sub wraps", R(VX_OP_SUB), 5, 7, 0xFFFFFFFE},
      {"mul keeps the low word", R(VX_OP_MUL), 0x10000, 0x10001, 0x10000},
      {"and", R(VX_OP_AND), 0xF0F0, 0xFF00, 0xF000},
      {"or", R(VX_OP_OR), 0xF0F0, 0xFF00, 0xFFF0},
      {"xor", R(VX_OP_XOR), 0xF0F0, 0xFF00, 0x0FF0},
      {"shl takes the amount mod 32", R(VX_OP_SHL), 3, 33, 6},
      {"shr is logical", R(VX_OP_SHR), 0x80000000, 4, 0x08000000},
      {"sra keeps the sign", R(VX_OP_SRA), 0x80000000, 4, 0xF8000000},
      {"seq equal", R(VX_OP_SEQ), 9, 9, 1},
      {"seq different", R(VX_OP_SEQ), 9, 8, 0},
      {"sne", R(VX_OP_SNE), 9, 8, 1},
      {"slt is signed", R(VX_OP_SLT), 0xFFFFFFFF, 1, 1},
      {"sltu is unsigned", R(VX_OP_SLTU), 0xFFFFFFFF, 1, 0},
      {"divu", R(VX_OP_DIVU), 7, 2, 3},
      {"divu by zero", R(VX_OP_DIVU), 7, 0, 0xFFFFFFFF},
      {"remu", R(VX_OP_REMU), 7, 3, 1},
      {"remu by zero", R(VX_OP_REMU), 7, 0, 7},
      {"addi sign-extends", I(VX_OP_ADDI, 0xFFFF), 5, 0, 4},
      {"subi", I(VX_OP_SUBI, 2), 5, 0, 3},
      {"muli negative", I(VX_OP_MULI, 0xFFFE), 5, 0, 0xFFFFFFF6},
      {"andi zero-extends", I(VX_OP_ANDI, 0xFFFF), 0xFFFFFFFF, 0, 0xFFFF},
      {"ori zero-extends", I(VX_OP_ORI, 0x8000), 1, 0, 0x8001},
      {"xori", I(VX_OP_XORI, 0xFFFF), 0x12345678, 0, 0x1234A987},
      {"shli", I(VX_OP_SHLI, 4), 0x1, 0, 0x10},
      {"shri", I(VX_OP_SHRI, 31), 0x80000000, 0, 1},
      {"srai", I(VX_OP_SRAI, 31), 0x80000000, 0, 0xFFFFFFFF},
      {"seqi sign-extends", I(VX_OP_SEQI, 0xFFFF), 0xFFFFFFFF, 0, 1},
      {"snei", I(VX_OP_SNEI, 1), 1, 0, 0},
      {"slti", I(VX_OP_SLTI, 0xFFFF), 0xFFFFFFFE, 0, 1},
      {"sltui compares the extended value unsigned", I(VX_OP_SLTUI, 0xFFFF), 0xFFFFFFFE, 0, 1},
      {"divui", I(VX_OP_DIVUI, 10), 105, 0, 10},
      {"remui", I(VX_OP_REMUI, 10), 105, 0, 5},
      {"lui", VX_ENCODE_I(VX_OP_LUI, 5, 0, 0x1234), 0, 0, 0x12340000},
      {"cid gives cluster and core", VX_ENCODE_R(VX_OP_CID, 5, 0, 0), 0, 0, 0x102},
      {"nop changes nothing", VX_ENCODE_R(VX_OP_NOP, 0, 0, 0), 0, 0, 0x55},
  };
}

// Exists to give the table its own suite name; the Rig is built inside the test, so each row has a
// new core and memory.
class Alu : public ::testing::TestWithParam<AluCase> {};

// Runs the instruction followed by a finish that hands r5 to the exchange block, so the check
// covers the result's path out of the core as well as the arithmetic. Registers are set after
// Start, because starting clears them.
TEST_P(Alu, ResultReachesTheExchangeBlock) {
  const AluCase& c = GetParam();
  Rig rig;
  // The status begins as 1 so that the end can tell setting bit 1 from overwriting the word: 1
  // with the finished bit added is 3.
  rig.SetExchange(TK_XB_STATUS, 1);
  rig.Start({c.word, Fin(5)});
  rig.core.SetRegister(3, c.r3);
  rig.core.SetRegister(4, c.r4);
  // A marker that no other row expects. The nop row needs it to survive, and an instruction that
  // fails to write r5 shows up as 0x55.
  rig.core.SetRegister(5, 0x55);
  const SliceResult r = rig.RunToEnd();
  ASSERT_EQ(r.end, SliceEnd::Halted) << r.fault.cause;
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), c.expected);
  EXPECT_EQ(rig.Exchange(TK_XB_STATUS), 3u) << "finished bit set, the loader's 1 kept";
}

INSTANTIATE_TEST_SUITE_P(Table, Alu, ::testing::ValuesIn(AluCases()), tk::test::ByWhat{});

// If r0 took the write, it would hold 42 and the later add would give 42 + 0xCAFEF00D. Ldl
// occupies two words, so the finish is at kCode + 4; had the literal been executed as an
// instruction, the run would not end there with this result.
TEST(VxCore, RegisterZeroIgnoresWritesAndLiteralsLoad) {
  Rig rig;
  rig.Start({VX_ENCODE_R(VX_OP_ADD, 0, 3, 3), VX_ENCODE_I(VX_OP_LDL, 6, 0, 0), 0xCAFEF00D,
             VX_ENCODE_R(VX_OP_ADD, 1, 0, 6), Fin(1)});
  rig.core.SetRegister(3, 21);
  ASSERT_EQ(rig.RunToEnd().end, SliceEnd::Halted);
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), 0xCAFEF00Du) << "r0 stayed 0 and the literal was skipped";
  EXPECT_EQ(rig.core.Pc(), Rig::kCode + 4);
}

// ---- jumps ------------------------------------------------------------------

enum class JumpKind { Relative, Literal, Register };

// A condition and the value it tests. The kind of jump is not part of it, so the same table serves
// the relative, literal and register forms.
struct JumpCase {
  const char* what;
  std::uint32_t cond;
  std::uint32_t value;  // in the tested register r3
  bool taken;
};

// Conditions compare the register with zero as a signed number. Zero itself appears for each of
// them except the unconditional one, since it separates ltz from lez and gtz from gez, and
// 0x80000000 makes sure that gtz does not treat a value with the top bit set as positive.
const JumpCase kJumpCases[] = {
    {"eqz 0", VX_COND_EQZ, 0, true},           {"eqz 1", VX_COND_EQZ, 1, false},
    {"nez 1", VX_COND_NEZ, 1, true},           {"nez 0", VX_COND_NEZ, 0, false},
    {"ltz -1", VX_COND_LTZ, 0xFFFFFFFF, true}, {"ltz 0", VX_COND_LTZ, 0, false},
    {"gez 0", VX_COND_GEZ, 0, true},           {"gez -1", VX_COND_GEZ, 0xFFFFFFFF, false},
    {"gtz 1", VX_COND_GTZ, 1, true},           {"gtz 0", VX_COND_GTZ, 0, false},
    {"gtz min", VX_COND_GTZ, 0x80000000, false},
    {"lez 0", VX_COND_LEZ, 0, true},           {"lez 1", VX_COND_LEZ, 1, false},
    {"always", VX_COND_ALWAYS, 1, true},
};

// Takes the product of three kinds and 14 cases, so each condition is tried with each way of
// naming the target.
class Jump : public ::testing::TestWithParam<std::tuple<JumpKind, JumpCase>> {};

// The three forms are laid out to the same length, so the fall-through path is at 0x202 and the
// target at 0x204 whichever form is tested. The result 1 or 2 then tells which path ran.
TEST_P(Jump, TakenOrNotWithLink) {
  const auto& [kind, c] = GetParam();
  // 0x200: jump (literal or nop at 0x201); 0x202: r5 = 1, finish;
  // 0x204: r5 = 2, finish. The jump links into r7.
  constexpr std::uint32_t kTarget = Rig::kCode + 4;
  std::vector<std::uint32_t> code;
  // The link is the address of the word after the whole jump: 0x201 for the one-word forms, 0x202
  // when a literal belongs to the jump.
  std::uint32_t link = Rig::kCode + 1;
  switch (kind) {
    // The offset 4 counts from the jump itself, 0x200 + 4 = 0x204. The nop fills the place that
    // the literal takes in the other form.
    case JumpKind::Relative: code = {VX_ENCODE_J(VX_OP_B, 7, c.cond, 3, 4), VX_ENCODE_R(VX_OP_NOP, 0, 0, 0)}; break;
    case JumpKind::Literal:
      // When this jump is not taken, the core must still step over the literal; executing kTarget
      // as an instruction would break the fall-through path.
      code = {VX_ENCODE_J(VX_OP_JL, 7, c.cond, 3, 0), kTarget};
      link = Rig::kCode + 2;
      break;
    case JumpKind::Register:
      code = {VX_ENCODE_J(VX_OP_JR, 7, c.cond, 3, 6 << VX_D_SHIFT), VX_ENCODE_R(VX_OP_NOP, 0, 0, 0)};
      break;
  }
  code.insert(code.end(), {Addi(5, 0, 1), Fin(5), Addi(5, 0, 2), Fin(5)});
  Rig rig;
  rig.Start(code);
  rig.core.SetRegister(3, c.value);
  // Only the register form reads r6; for the others it has no effect.
  rig.core.SetRegister(6, kTarget);
  ASSERT_EQ(rig.RunToEnd().end, SliceEnd::Halted);
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), c.taken ? 2u : 1u);
  // Start left r7 at 0, so an untaken jump that wrote its link anyway would be seen here.
  EXPECT_EQ(rig.core.Register(7), c.taken ? link : 0u) << "the link is written only by a taken jump";
}

// Builds names from kind and case, because each case occurs once per kind and gtest needs unique
// names. The array is indexed by the enum's value, so its order must follow the declaration of
// JumpKind.
std::string JumpName(const ::testing::TestParamInfo<std::tuple<JumpKind, JumpCase>>& info) {
  static const char* const kinds[] = {"relative", "literal", "register"};
  return std::string(kinds[static_cast<int>(std::get<0>(info.param))]) + "_" +
         tk::test::CaseName(std::get<1>(info.param).what);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Jump,
    ::testing::Combine(::testing::Values(JumpKind::Relative, JumpKind::Literal, JumpKind::Register),
                       ::testing::ValuesIn(kJumpCases)),
    JumpName);

// The branch is the fifth word and its offset 0xFFE is -2, which leads back to the add at kCode +
// 2. The sum is 5 + 4 + 3 + 2 + 1 = 15; a target one word off would give another sum or no end.
TEST(VxCore, BackwardBranchLoops) {
  Rig rig;
  // r1 = 0; r3 = 5; loop: r1 += r3; r3 -= 1; bnez r3, loop; fin r1
  rig.Start({Addi(1, 0, 0), Addi(3, 0, 5), VX_ENCODE_R(VX_OP_ADD, 1, 1, 3), Addi(3, 3, -1),
             VX_ENCODE_J(VX_OP_B, 0, VX_COND_NEZ, 3, 0xFFE), Fin(1)});
  ASSERT_EQ(rig.RunToEnd().end, SliceEnd::Halted);
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), 15u);
}

// The code is placed by hand at word 0 and at 0x300, so Prepare is called directly where other
// tests use Start. The call occupies words 0 and 1 and links to 2; the routine returns there, and
// the finish passes on the 42 left in the return value register.
TEST(VxCore, StartStubCallsTheEntryAndFinishesWithItsReturnValue) {
  Rig rig;
  rig.SetExchange(TK_XB_STATUS, 1);
  rig.Put(0, {TK_VX_STUB_CALL, 0x300, TK_VX_STUB_FINISH, TK_VX_STUB_FINISH});
  // The entry routine returns 42 through the link register.
  rig.Put(0x300, {Addi(VX_REG_RV, 0, 42), VX_ENCODE_J(VX_OP_JR, 0, VX_COND_ALWAYS, 0, VX_REG_LR << VX_D_SHIFT)});
  rig.core.Prepare(0);
  const SliceResult r = rig.RunToEnd();
  ASSERT_EQ(r.end, SliceEnd::Halted) << r.fault.cause;
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), 42u);
  EXPECT_EQ(rig.Exchange(TK_XB_STATUS), 3u);
  EXPECT_EQ(rig.core.Register(VX_REG_LR), 2u) << "the link is the word after the literal";
  EXPECT_EQ(rig.core.Pc(), 2u) << "halted on the stub's finish";
  EXPECT_EQ(rig.core.RunSlice(100).end, SliceEnd::Halted) << "a halted core stays halted";
}

// ---- memory -----------------------------------------------------------------

TEST(VxCore, LoadsAndStoresReachEveryMemoryOfTheView) {
  Rig rig;
  rig.Put(0x1002, 0xA1);
  // Local memory, the cluster memory and the central memory (ExchangeBlocks)
  // by absolute word addresses.
  const std::uint32_t cluster_word = 0xD0000 + 7;
  // A byte address turned into a word address, as the core addresses words. The offset of 0x100
  // words makes it byte address 0x60060400, which is checked below.
  const std::uint32_t central_word = 0x60060000 / 4 + 0x100;  // an absolute central address
  // The word 0xA1 travels through each memory in turn: it is loaded from 0x1002, stored at 0x0FFF
  // by offset -1, then in cluster and central memory, and read back from central memory into r1.
  // One value at all places shows that each address led where it should.
  rig.Start({VX_ENCODE_I(VX_OP_LD, 5, 3, 2), VX_ENCODE_I(VX_OP_ST, 5, 3, 0xFFFF), VX_ENCODE_I(VX_OP_ST, 5, 4, 0),
             VX_ENCODE_I(VX_OP_ST, 5, 6, 0), VX_ENCODE_I(VX_OP_LD, 1, 6, 0), Fin(1)});
  rig.core.SetRegister(3, 0x1000);
  rig.core.SetRegister(4, cluster_word);
  rig.core.SetRegister(6, central_word);
  ASSERT_EQ(rig.RunToEnd().end, SliceEnd::Halted);
  EXPECT_EQ(rig.Get(0x0FFF), 0xA1u) << "negative offset";
  // Reads through the board's address of cluster 1 instead of the core's view, so a mistake in the
  // core's translation cannot cancel itself out.
  EXPECT_EQ(rig.memory.Read32(tk_cluster_space(1) + 4 * cluster_word), 0xA1u);
  EXPECT_EQ(rig.memory.Read32(0x60060400), 0xA1u);
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), 0xA1u);
  // Local word 0 is this core's own memory in its cluster.
  EXPECT_EQ(rig.Bus(0), tk_cluster_space(1) + 0x100000 + 0x80000 * 2);
}

// The core names a register by word address, while the port must see byte addresses: the store to
// start_register / 4 arrives as 0xA00CA018, and the load one word further as 0xA00CA01C.
TEST(VxCore, RegisterWindowsGoThroughTheDevicePort) {
  Rig rig;
  const std::uint32_t start_register = 0xA00CA018;  // cluster 1's start register
  rig.devices.words[0xA00CA01C] = 0x77;
  rig.Start({VX_ENCODE_I(VX_OP_ST, 4, 3, 0), VX_ENCODE_I(VX_OP_LD, 1, 3, 1), Fin(1)});
  rig.core.SetRegister(3, start_register / 4);
  rig.core.SetRegister(4, 0x2);
  ASSERT_EQ(rig.RunToEnd().end, SliceEnd::Halted);
  // Needed before writes[0] is read, and it also shows that one store reaches the device exactly
  // once.
  ASSERT_EQ(rig.devices.writes.size(), 1u);
  EXPECT_EQ(rig.devices.writes[0], std::make_pair(start_register, 2u));
  EXPECT_EQ(rig.devices.reads, std::vector<std::uint32_t>{0xA00CA01C});
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), 0x77u);
  EXPECT_EQ(rig.memory.Read32(start_register), 0u) << "no memory write behind the window";
}

// ---- faults -----------------------------------------------------------------

struct FaultCase {
  // The expected stop of a program placed at kCode. Here pc is where the core stands and address
  // is the word that could not be used; for a load or store they differ, for an undefined
  // instruction they are the same.
  const char* what;
  std::vector<std::uint32_t> code;  // at 0x200
  std::uint32_t r3;
  std::uint32_t pc;
  std::uint32_t address;
  const char* cause;
};

// Data faults leave pc on the instruction and report the computed address: 0x30000 + 5 gives
// 0x30005, and 0x3FFFFFFF + 1 gives 0x40000000, the first address outside the word space, without
// wrapping. Jump faults are charged to the target, because the jump itself succeeds and the fetch
// after it fails.
std::vector<FaultCase> FaultCases() {
  const std::uint32_t c = Rig::kCode;
  const auto jr3 = VX_ENCODE_J(VX_OP_JR, 0, VX_COND_ALWAYS, 0, 3 << VX_D_SHIFT);
  return {
      {"zero word", {0}, 0, c, c, "undefined instruction"},
      {"unknown opcode after good ones", {Addi(3, 0, 1), Addi(3, 3, 1), 0xFF000000}, 0, c + 2, c + 2,
       "undefined instruction"},
      {"reserved bits of an R instruction", {VX_ENCODE_R(VX_OP_ADD, 1, 1, 1) | 1}, 0, c, c, "undefined instruction"},
      {"undefined condition", {VX_ENCODE_J(VX_OP_B, 0, 6, 0, 1)}, 0, c, c, "undefined instruction"},
      {"shift immediate above 31", {VX_ENCODE_I(VX_OP_SHLI, 1, 1, 32)}, 0, c, c, "undefined instruction"},
      {"load past local memory", {VX_ENCODE_I(VX_OP_LD, 1, 3, 0)}, 0x20000, c, 0x20000, "load from unmapped address"},
      {"store between local and cluster memory", {VX_ENCODE_I(VX_OP_ST, 1, 3, 5)}, 0x30000, c, 0x30005,
       "store to unmapped address"},
      {"store past the word address space", {VX_ENCODE_I(VX_OP_ST, 1, 3, 1)}, 0x3FFFFFFF, c, 0x40000000,
       "store to unmapped address"},
      {"jump to unmapped memory", {jr3}, 0x30000, 0x30000, 0x30000, "instruction fetch from unmapped address"},
      {"jump past the word address space", {jr3}, 0x40000000, 0x40000000, 0x40000000, "pc out of range"},
      {"jump into a register window", {jr3}, 0xA0080000 / 4, 0xA0080000 / 4, 0xA0080000 / 4,
       "instruction fetch from a register window"},
  };
}

class Faults : public ::testing::TestWithParam<FaultCase> {};

// Checks the whole fault record, then runs the core once more: the fault has to stay in force with
// the same pc until the core is prepared again.
TEST_P(Faults, StopTheCoreWithPcAddressAndCause) {
  const FaultCase& f = GetParam();
  Rig rig;
  rig.Start(f.code);
  rig.core.SetRegister(3, f.r3);
  const SliceResult r = rig.RunToEnd();
  ASSERT_EQ(r.end, SliceEnd::Faulted);
  EXPECT_EQ(r.fault.pc, f.pc);
  EXPECT_EQ(r.fault.address, f.address);
  EXPECT_EQ(r.fault.cause, f.cause);
  EXPECT_EQ(rig.Exchange(TK_XB_STATUS), 0u) << "a fault is no finish";
  const SliceResult again = rig.core.RunSlice(10);
  EXPECT_EQ(again.end, SliceEnd::Faulted) << "a faulted core stays stopped";
  EXPECT_EQ(again.fault.pc, f.pc);
}

INSTANTIATE_TEST_SUITE_P(Table, Faults, ::testing::ValuesIn(FaultCases()), tk::test::ByWhat{});

// A two-word instruction cut off by the end of local memory. The pc stays on the Ldl at 0x1FFFF
// while the address names the literal's word 0x20000, so the report shows both the instruction and
// what it lacked.
TEST(VxCore, LiteralPastTheEndOfMemoryFaultsAtItsAddress) {
  Rig rig;
  rig.Put(0x1FFFF, VX_ENCODE_I(VX_OP_LDL, 1, 0, 0));  // last word of local memory
  rig.core.Prepare(0x1FFFF);
  const SliceResult r = rig.RunToEnd();
  ASSERT_EQ(r.end, SliceEnd::Faulted);
  EXPECT_EQ(r.fault.pc, 0x1FFFFu);
  EXPECT_EQ(r.fault.address, 0x20000u);
  EXPECT_EQ(r.fault.cause, "instruction fetch from unmapped address");
}

// After a fault only Prepare makes the core usable again: it clears the fault and the registers
// and sets the new entry. The second program is at 0x300, so the zero word at kCode plays no part
// in it.
TEST(VxCore, PrepareClearsAFault) {
  Rig rig;
  rig.Start({0});
  ASSERT_EQ(rig.RunToEnd().end, SliceEnd::Faulted);
  rig.Put(0x300, {Addi(1, 0, 9), Fin(1)});
  rig.core.Prepare(0x300);
  EXPECT_EQ(rig.core.Register(1), 0u);
  ASSERT_EQ(rig.RunToEnd().end, SliceEnd::Halted);
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), 9u);
}

// ---- slices -------------------------------------------------------------------

TEST(VxCore, BudgetEndsTheSliceRunning) {
  Rig rig;
  rig.Start({Addi(1, 1, 1), VX_ENCODE_J(VX_OP_B, 0, VX_COND_ALWAYS, 0, 0xFFF)});
  EXPECT_EQ(rig.core.RunSlice(0).end, SliceEnd::Running);
  EXPECT_EQ(rig.core.Register(1), 0u);
  EXPECT_EQ(rig.core.RunSlice(1000).end, SliceEnd::Running);
  EXPECT_EQ(rig.core.Register(1), 500u) << "exactly the budget's instructions ran";
}

// Checks an interrupt that arrives before a slice and one that arrives during it. The early one
// must be remembered until the next slice, or a request made just before RunSlice would be lost.
TEST(VxCore, InterruptEndsARunningSlice) {
  Rig rig;
  // Counts r3 down from 2^31: long enough to be interrupted, and it ends on
  // its own should the interrupt be lost.
  rig.Start({VX_ENCODE_I(VX_OP_LUI, 3, 0, 0x8000), Addi(3, 3, -1), VX_ENCODE_J(VX_OP_B, 0, VX_COND_NEZ, 3, 0xFFF),
             Fin(3)});
  rig.core.Interrupt();
  EXPECT_EQ(rig.core.RunSlice(1'000'000).end, SliceEnd::Running);
  EXPECT_EQ(rig.core.Pc(), Rig::kCode) << "an interrupt before the slice ends it before any instruction";

  // Runs the lui and a few decrements, so r3 is already nonzero. Without this an interrupt that
  // wins the race against the new thread would stop the core before the lui, with r3 still 0, and
  // the last check would fail.
  ASSERT_EQ(rig.core.RunSlice(10).end, SliceEnd::Running);  // into the count
  // The budget is the largest 64-bit number, so running out of it cannot explain the Running
  // result. The loop below repeats the interrupt until the slice returns.
  auto slice = std::async(std::launch::async, [&] { return rig.core.RunSlice(~std::uint64_t{0}); });
  while (slice.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) rig.core.Interrupt();
  EXPECT_EQ(slice.get().end, SliceEnd::Running);
  EXPECT_NE(rig.core.Register(3), 0u) << "stopped in the middle of the count";
}

// RunSlice does not sleep itself: it returns Waiting with the pause and leaves it to the caller to
// wait and run the core again. The pc stays on the sleep in the meantime, and the later run must
// get past it without starting a new wait forever.
TEST(VxCore, SleepWaitsTheGivenMicroseconds) {
  Rig rig;
  rig.Start({VX_ENCODE_R(VX_OP_SLEEP, 3, 0, 0), Addi(1, 0, 5), Fin(1)});
  rig.core.SetRegister(3, 250);
  const SliceResult first = rig.core.RunSlice(100);
  ASSERT_EQ(first.end, SliceEnd::Waiting);
  EXPECT_EQ(first.pause, std::chrono::microseconds(250));
  EXPECT_EQ(rig.core.Pc(), Rig::kCode) << "still on the sleep";
  ASSERT_EQ(rig.RunToEnd().end, SliceEnd::Halted);
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), 5u);

  rig.Start({VX_ENCODE_R(VX_OP_SLEEP, 0, 0, 0), Fin(0)});
  EXPECT_EQ(rig.core.RunSlice(100).end, SliceEnd::Halted) << "a sleep of 0 does not wait";
}

// ---- barrier ----------------------------------------------------------------

TEST(VxCore, BarrierOffersWaitsAndTakesTheHostWords) {
  Rig rig;
  rig.Start({VX_ENCODE_R(VX_OP_SYNC, 3, 4, 5), Fin(3)});
  rig.core.SetRegister(3, 11);
  rig.core.SetRegister(4, 22);
  rig.core.SetRegister(5, 33);

  SliceResult r = rig.core.RunSlice(100);
  ASSERT_EQ(r.end, SliceEnd::Waiting);
  // The wait for the host is a poll, so only a range is fixed for the pause, not an exact value.
  EXPECT_GE(r.pause, std::chrono::microseconds(100));
  EXPECT_LE(r.pause, std::chrono::microseconds(200));
  EXPECT_EQ(rig.Exchange(TK_XB_BOARD_SYNC_WORDS), 11u);
  EXPECT_EQ(rig.Exchange(TK_XB_BOARD_SYNC_WORDS + 4), 22u);
  EXPECT_EQ(rig.Exchange(TK_XB_BOARD_SYNC_WORDS + 8), 33u);
  EXPECT_EQ(rig.Exchange(TK_XB_BOARD_SYNC_FLAG), 1u);
  // The host takes the board's words (flag back to 0) but has not offered:
  // the board keeps waiting and does not offer again.
  rig.SetExchange(TK_XB_BOARD_SYNC_FLAG, 0);
  ASSERT_EQ(rig.core.RunSlice(100).end, SliceEnd::Waiting);
  EXPECT_EQ(rig.Exchange(TK_XB_BOARD_SYNC_FLAG), 0u);
  rig.SetExchange(TK_XB_HOST_SYNC_FLAG, 2);  // only exactly 1 is an offer
  ASSERT_EQ(rig.core.RunSlice(100).end, SliceEnd::Waiting);

  // The words are written before the flag is raised, since the flag tells the board that all three
  // are ready.
  rig.SetExchange(TK_XB_HOST_SYNC_WORDS, 7);
  rig.SetExchange(TK_XB_HOST_SYNC_WORDS + 4, 8);
  rig.SetExchange(TK_XB_HOST_SYNC_WORDS + 8, 9);
  rig.SetExchange(TK_XB_HOST_SYNC_FLAG, 1);
  ASSERT_EQ(rig.core.RunSlice(100).end, SliceEnd::Halted);
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), 7u);
  EXPECT_EQ(rig.core.Register(4), 8u);
  EXPECT_EQ(rig.core.Register(5), 9u);
  EXPECT_EQ(rig.Exchange(TK_XB_HOST_SYNC_FLAG), 0u) << "the board lowers the host's flag";
}

// The same exchange with both sides running at once. The third register is r0, so the board offers
// 0 there and whatever the host has in that place is dropped. The result 1000 + 2000 = 3000 needs
// both host words to have arrived.
TEST(VxCore, BarrierAgainstAHostThread) {
  Rig rig;
  rig.Start({VX_ENCODE_R(VX_OP_SYNC, 3, 4, 0), VX_ENCODE_R(VX_OP_ADD, 1, 3, 4), Fin(1)});
  rig.core.SetRegister(3, 0x100);
  rig.core.SetRegister(4, 0x200);
  // The host's half of the barrier, each wait bounded.
  auto host = std::async(std::launch::async, [&]() -> std::vector<std::uint32_t> {
    rig.SetExchange(TK_XB_HOST_SYNC_WORDS, 1000);
    rig.SetExchange(TK_XB_HOST_SYNC_WORDS + 4, 2000);
    rig.SetExchange(TK_XB_HOST_SYNC_FLAG, 1);
    // One deadline covers both waits. On a timeout the host returns an empty vector, so the
    // comparison fails instead of the test hanging.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rig.Exchange(TK_XB_BOARD_SYNC_FLAG) != 1) {
      if (std::chrono::steady_clock::now() > give_up) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The board's words are read before its flag is lowered, because a lowered flag tells the
    // board that they have been taken.
    std::vector<std::uint32_t> board{rig.Exchange(TK_XB_BOARD_SYNC_WORDS), rig.Exchange(TK_XB_BOARD_SYNC_WORDS + 4),
                                     rig.Exchange(TK_XB_BOARD_SYNC_WORDS + 8)};
    rig.SetExchange(TK_XB_BOARD_SYNC_FLAG, 0);
    while (rig.Exchange(TK_XB_HOST_SYNC_FLAG) != 0) {
      if (std::chrono::steady_clock::now() > give_up) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return board;
  });
  const SliceResult r = rig.RunToEnd();
  // The limit is longer than the host's own five seconds, so a host that gave up still delivers
  // its empty result here.
  ASSERT_EQ(host.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(host.get(), (std::vector<std::uint32_t>{0x100, 0x200, 0}));
  ASSERT_EQ(r.end, SliceEnd::Halted);
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), 3000u);
}

// ---- code that changes under the predecoded pages ----------------------------

constexpr std::uint32_t Ret() { return VX_ENCODE_J(VX_OP_JR, 0, VX_COND_ALWAYS, 0, VX_REG_LR << VX_D_SHIFT); }
// A jump to the address in a register that links into the link register, which makes it a call
// that Ret can return from.
constexpr std::uint32_t CallR(unsigned target) {
  return VX_ENCODE_J(VX_OP_JR, VX_REG_LR, VX_COND_ALWAYS, 0, target << VX_D_SHIFT);
}
constexpr std::uint32_t St(unsigned rs, unsigned base) { return VX_ENCODE_I(VX_OP_ST, rs, base, 0); }
// Only the first word of the instruction; the caller must put the literal right after it.
constexpr std::uint32_t Ldl(unsigned rd) { return VX_ENCODE_I(VX_OP_LDL, rd, 0, 0); }
// The offset is signed and counts words from the branch itself. A negative one is cast to a large
// unsigned number, of which the encoding can hold only the low bits: -1 ends up as 0xFFF.
constexpr std::uint32_t Branch(std::uint32_t cond, unsigned test, std::int32_t offset) {
  return VX_ENCODE_J(VX_OP_B, 0, cond, test, static_cast<std::uint32_t>(offset));
}

// Names a starting word. The program has a fixed shape, so the address alone decides which of its
// parts falls on a boundary.
struct PlacementCase {
  const char* what;
  std::uint32_t at;  // word address of the program
};

// r3 = 4 by a literal; r1 += r3 while r3 counts down; then a jump through a
// literal to the finish: 10. The cases cut it at page (1024 words) and
// region boundaries at each of its points.
std::vector<std::uint32_t> CountdownAt(std::uint32_t at) {
  // Eight words. The branch at +4 goes back two words to the add at +2, and the sum is 4 + 3 + 2 +
  // 1 = 10. The jl literal at +6 is an absolute address, which is why the program has to be built
  // for the place where it will run.
  return {Ldl(3), 4, VX_ENCODE_R(VX_OP_ADD, 1, 1, 3), Addi(3, 3, -1), Branch(VX_COND_NEZ, 3, -2),
          VX_ENCODE_J(VX_OP_JL, 0, VX_COND_ALWAYS, 0, 0), at + 7, Fin(1)};
}

// The first boundary is at 0x400. Starting at 0x3FF leaves only the Ldl before it; at 0x3FD the
// add is at 0x3FF and the decrement at 0x400, so the loop crosses in both directions; at 0x3FA the
// jl at +5 is at 0x3FF; at 0x3F9 the finish at +7 is at 0x400. From 0x1FFF8 the finish is on
// 0x1FFFF, so nothing may be fetched beyond it.
const PlacementCase kPlacements[] = {
    {"inside one page", 0x200},
    {"ldl last in its page, the literal in the next", 0x3FF},
    {"the literal last in its page", 0x3FE},
    {"the loop across a page boundary", 0x3FD},
    {"jl last in its page, the literal in the next", 0x3FA},
    {"the finish first in a page", 0x3F9},
    {"ending on the last word of local memory", 0x1FFF8},
    {"the cluster memory across a page boundary", 0xD03FD},
    {"the central memory by absolute address", TK_CENTRAL_SPACE / 4 + 0x3FD},
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

// Puts the code at the given address and prepares the core there, since Start places code only at
// kCode. The final pc shows that the run ended on the finish of this copy.
TEST_P(Placement, ProgramRunsWhereverItIsCut) {
  const PlacementCase& c = GetParam();
  Rig rig;
  rig.Put(c.at, CountdownAt(c.at));
  rig.core.Prepare(c.at);
  const SliceResult r = rig.RunToEnd();
  ASSERT_EQ(r.end, SliceEnd::Halted) << r.fault.cause << " at " << std::hex << r.fault.pc;
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), 10u);
  EXPECT_EQ(rig.core.Pc(), c.at + 7);
}

INSTANTIATE_TEST_SUITE_P(Table, Placement, ::testing::ValuesIn(kPlacements), tk::test::ByWhat{});

// The program calls a routine, stores a word over it (or over its literal),
// and calls it again: the second call must run the word as stored.
struct SelfRewriteCase {
  // A routine, the one word of it that is replaced, and the outcome of the second call. The first
  // call has to run the old word, so r1 at the end combines one old and one new pass.
  const char* what;
  std::uint32_t routine;            // word address of the routine
  std::vector<std::uint32_t> code;  // the routine
  std::uint32_t rewritten;          // offset of the stored word in the routine
  std::uint32_t word;               // what is stored
  bool through_alias;               // stored by the absolute address of the local word
  std::uint32_t r1;                 // at the end
  const char* fault;                // the end's fault, or null for a finish
  std::uint32_t fault_pc;
};

// The caller starts at 0x200, so 0x210 shares its page of 1024 words and 0x800 does not. A normal
// row gives 1 from the first call and 100 from the second, 101 together; a stale decoded word
// would give 2.
std::vector<SelfRewriteCase> SelfRewriteCases() {
  const std::vector<std::uint32_t> add1 = {Addi(1, 1, 1), Ret()};
  const std::vector<std::uint32_t> add_literal = {Ldl(9), 1, VX_ENCODE_R(VX_OP_ADD, 1, 1, 9), Ret()};
  constexpr std::uint32_t c = 0x210;
  return {
      {"an instruction in the caller's page", c, add1, 0, Addi(1, 1, 100), false, 101, nullptr, 0},
      {"an instruction in another page", 0x800, add1, 0, Addi(1, 1, 100), false, 101, nullptr, 0},
      {"an instruction through its absolute address", c, add1, 0, Addi(1, 1, 100), true, 101, nullptr, 0},
      {"a literal", c, add_literal, 1, 100, false, 101, nullptr, 0},
      // The routine's return becomes a branch onto the zero word after it.
      {"a return into a jump", c, add1, 1, Branch(VX_COND_ALWAYS, 0, 2), false, 2, "undefined instruction", c + 3},
      {"an instruction into the zero word", c, add1, 0, 0, false, 1, "undefined instruction", c},
  };
}

class SelfRewrite : public ::testing::TestWithParam<SelfRewriteCase> {};

// The first call makes the core decode the routine before the store changes it, so the second call
// meets an already decoded page. Calling once would not test this.
TEST_P(SelfRewrite, StoredCodeRunsAsStored) {
  const SelfRewriteCase& c = GetParam();
  Rig rig;
  rig.Put(c.routine, c.code);
  // Zero words are undefined instructions, so control that runs past the routine faults at a known
  // place. The branch row relies on it: from c + 1 it goes two words on to c + 3.
  rig.Put(c.routine + static_cast<std::uint32_t>(c.code.size()), {0, 0, 0});  // undefined after the routine
  rig.Start({CallR(8), St(4, 3), CallR(8), Fin(1)});
  const std::uint32_t target = c.routine + c.rewritten;
  rig.core.SetRegister(8, c.routine);
  // The same word has two addresses for the core, the local one and its absolute board address
  // divided by 4. A store through either must affect the decoded code.
  rig.core.SetRegister(3, c.through_alias ? rig.Bus(target) / 4 : target);
  rig.core.SetRegister(4, c.word);
  const SliceResult r = rig.RunToEnd();
  // Read by the local address even when the store used the other one, which shows that both name
  // the same word.
  EXPECT_EQ(rig.Get(target), c.word);
  EXPECT_EQ(rig.core.Register(1), c.r1);
  if (c.fault == nullptr) {
    ASSERT_EQ(r.end, SliceEnd::Halted) << r.fault.cause << " at " << std::hex << r.fault.pc;
    EXPECT_EQ(rig.Exchange(TK_XB_RESULT), c.r1);
  } else {
    ASSERT_EQ(r.end, SliceEnd::Faulted);
    EXPECT_EQ(r.fault.cause, c.fault);
    EXPECT_EQ(r.fault.pc, c.fault_pc);
    EXPECT_EQ(r.fault.address, c.fault_pc);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SelfRewrite, ::testing::ValuesIn(SelfRewriteCases()), tk::test::ByWhat{});

// Another writer changes the word the core keeps running, between slices.
struct OutsideWriterCase {
  const char* what;
  // Turns the word at `word_address` (core address of the Rig's core), which
  // holds `addi r1, zero, 0`, into `addi r1, zero, 7`.
  std::function<void(Rig&, std::uint32_t word_address)> write;
};

// Each writer is called between two slices and must leave the code after the first word as it was,
// since the test goes on to run it.
std::vector<OutsideWriterCase> OutsideWriters() {
  return {
      {"a word write to bus memory", [](Rig& rig, std::uint32_t at) { rig.Put(at, Addi(1, 0, 7)); }},
      {"a block write through the board bus",
       [](Rig& rig, std::uint32_t at) {
         sim::hw::WindowDecoder decoder;
         sim::hw::BoardBus bus(rig.memory, decoder);
         // The block covers two words, so the second is read first and written back unchanged.
         // Only the first word of the code changes, though the write is larger.
         const std::uint32_t words[2] = {Addi(1, 0, 7), rig.Get(at + 1)};
         ASSERT_TRUE(bus.Write(rig.Bus(at), words, sizeof words));
       }},
      {"one byte written in place through the board bus",
       [](Rig& rig, std::uint32_t at) {
         // The old and new instruction differ only in the immediate, 0 against 7, so changing a
         // single byte is enough to turn one into the other.
         sim::hw::WindowDecoder decoder;
         sim::hw::BoardBus bus(rig.memory, decoder);
         // The immediate's low byte: words are little-endian.
         ASSERT_TRUE(bus.WriteInPlace(rig.Bus(at), 1, [](std::uint8_t* bytes) {
           *bytes = 7;
           return true;
         }));
       }},
      {"a store of another VX core",
       [](Rig& rig, std::uint32_t at) {
         // Another core of the same cluster, on the same memory and devices. Its own code is also
         // at kCode, but in its own local memory, so it does not overwrite the program of the
         // Rig's core.
         const CoreId other_id{1, 3};
         sim::cores::VxCore other(other_id, rig.memory, rig.devices, rig.services);
         const std::uint32_t code[] = {St(4, 3), Fin(0)};
         for (std::uint32_t i = 0; i < 2; ++i) {
           rig.memory.Write32(tk_vx_local_memory(other_id.cluster, other_id.core) + 4 * (Rig::kCode + i), code[i]);
         }
         other.Prepare(Rig::kCode);
         other.SetRegister(3, rig.Bus(at) / 4);  // the word by its absolute address
         other.SetRegister(4, Addi(1, 0, 7));
         // Must have halted, not merely run: this core's finish comes after its store, so reaching
         // it means that the store is done.
         ASSERT_EQ(other.RunSlice(10).end, SliceEnd::Halted);
       }},
  };
}

class OutsideWriter : public ::testing::TestWithParam<OutsideWriterCase> {};

// The loop ends only if the core notices the new word, because the old one sets r1 back to 0 each
// time round. A core that kept its decoded copy would spend the whole second slice spinning.
TEST_P(OutsideWriter, RewrittenCodeRunsInTheNextSlice) {
  Rig rig;
  // spin: r1 = 0; beqz r1, spin; fin r1
  rig.Start({Addi(1, 0, 0), Branch(VX_COND_EQZ, 1, -1), Fin(1)});
  // The loop has two instructions, so an odd budget stops after the first of them: 100
  // instructions are 50 rounds, and the last one runs the word at kCode again.
  ASSERT_EQ(rig.core.RunSlice(101).end, SliceEnd::Running);
  EXPECT_EQ(rig.core.Pc(), Rig::kCode + 1) << "spinning, last on the word to be rewritten";
  GetParam().write(rig, Rig::kCode);
  // A failed assertion inside the writer only leaves the writer, so the test checks for itself
  // that the word has changed before it judges the core.
  ASSERT_EQ(rig.Get(Rig::kCode), Addi(1, 0, 7));
  const SliceResult r = rig.core.RunSlice(1000);
  ASSERT_EQ(r.end, SliceEnd::Halted) << "the spin must have ended: " << r.fault.cause;
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), 7u);
}

INSTANTIATE_TEST_SUITE_P(Table, OutsideWriter, ::testing::ValuesIn(OutsideWriters()), tk::test::ByWhat{});

// Here the write may fall into the middle of a slice, not between two. The first slice makes sure
// that the loop is already decoded when the host thread starts.
TEST(VxCore, CodeRewrittenByAHostThreadEndsTheSliceItRuns) {
  Rig rig;
  rig.Start({Addi(1, 0, 0), Branch(VX_COND_EQZ, 1, -1), Fin(1)});
  ASSERT_EQ(rig.core.RunSlice(100).end, SliceEnd::Running);
  auto host = std::async(std::launch::async, [&] { rig.Put(Rig::kCode, Addi(1, 0, 7)); });
  // The budget is far more than the spin needs to see the write: the slice
  // ends by the finish, not by running out.
  const SliceResult r = rig.core.RunSlice(200'000'000);
  // Waits for the writer to finish, so the thread no longer uses the Rig and an exception from it
  // would surface here.
  host.get();
  ASSERT_EQ(r.end, SliceEnd::Halted);
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), 7u);
}

// The chain has a page that counts r3 down, 3000 pages that each add 1 to r1, and a last page that
// tests r3. With r3 = 2 it is walked twice, giving 6000. A page decoded again wrongly after being
// dropped would change the count or fault.
TEST(VxCore, CodeOverMorePagesThanTheCoreKeepsDecodedRuns) {
  // Two passes along a chain of pages of the cluster memory, each page
  // counting in r1 and jumping to the next: the second pass finds pages
  // whose decoded entries were dropped to make room.
  constexpr std::uint32_t kPages = 3000;
  // Starting on a page boundary makes page(k) the first word of a page, so each link of the chain
  // uses a page of its own.
  constexpr std::uint32_t kFirst = 0xD0000;  // page-aligned
  const auto page = [](std::uint32_t k) { return kFirst + k * 1024; };
  const auto jump = [](std::uint32_t cond, unsigned test) { return VX_ENCODE_J(VX_OP_JL, 0, cond, test, 0); };
  Rig rig;
  rig.Put(page(0), {Addi(3, 3, -1), jump(VX_COND_ALWAYS, 0), page(1)});
  for (std::uint32_t k = 1; k <= kPages; ++k) rig.Put(page(k), {Addi(1, 1, 1), jump(VX_COND_ALWAYS, 0), page(k + 1)});
  // The last counting page jumps here, one page after it. Its first two words lead back to page 0
  // while r3 is not 0, and after the second pass control falls to the finish behind the literal.
  rig.Put(page(kPages + 1), {jump(VX_COND_NEZ, 3), page(0), Fin(1)});
  rig.core.Prepare(page(0));
  rig.core.SetRegister(3, 2);
  const SliceResult r = rig.RunToEnd();
  ASSERT_EQ(r.end, SliceEnd::Halted) << r.fault.cause << " at " << std::hex << r.fault.pc;
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), 2 * kPages);
}

// After a first program stopped in any way, new code at the same words and
// a second Prepare run the new code from its entry with fresh registers.
struct ReprepareCase {
  // How a first program is left before the core is prepared again: its code, the length of its
  // slice, and the state that slice must end in.
  const char* what;
  std::vector<std::uint32_t> first;
  std::uint64_t budget;  // of the first program's one slice
  SliceEnd first_end;
};

// Each first program leaves r1 nonzero. The loop has three instructions, so a budget of 101 stops
// after 33 rounds and two more steps, in the middle of a round. The sleeping and barrier rows
// leave a wait open that must not carry over into the new program.
std::vector<ReprepareCase> ReprepareCases() {
  return {
      {"after a finish", {Addi(1, 0, 1), Addi(1, 1, 1), Fin(1)}, 100, SliceEnd::Halted},
      {"after a fault", {Addi(1, 0, 1), Addi(1, 1, 1), 0}, 100, SliceEnd::Faulted},
      {"in a loop whose slice ran out", {Addi(1, 1, 1), Addi(1, 1, 1), Branch(VX_COND_ALWAYS, 0, -2)}, 101,
       SliceEnd::Running},
      {"sleeping", {Addi(1, 0, 1), Addi(3, 0, 30000), VX_ENCODE_R(VX_OP_SLEEP, 3, 0, 0)}, 100, SliceEnd::Waiting},
      {"at the barrier", {Addi(1, 0, 1), Addi(1, 1, 1), VX_ENCODE_R(VX_OP_SYNC, 1, 0, 0)}, 100, SliceEnd::Waiting},
  };
}

class Reprepare : public ::testing::TestWithParam<ReprepareCase> {};

// Runs the first program for a single slice, as running it to the end would resolve the waits that
// some rows want to leave open. The new program then needs both new code and a cleared r1 to reach
// 0 + 40 + 2 = 42.
TEST_P(Reprepare, NewCodeRunsFromItsEntry) {
  const ReprepareCase& c = GetParam();
  Rig rig;
  rig.Start(c.first);
  ASSERT_EQ(rig.core.RunSlice(c.budget).end, c.first_end);
  // Guards the later check for 0, which would mean nothing if the first program had never changed
  // r1.
  ASSERT_NE(rig.core.Register(1), 0u);
  // The same words, each a different instruction now: r1 = r1 + 40 + 2.
  rig.Start({Addi(1, 1, 40), Addi(1, 1, 2), Fin(1)});
  EXPECT_EQ(rig.core.Pc(), Rig::kCode);
  EXPECT_EQ(rig.core.Register(1), 0u);
  const SliceResult r = rig.RunToEnd();
  ASSERT_EQ(r.end, SliceEnd::Halted) << r.fault.cause;
  EXPECT_EQ(rig.Exchange(TK_XB_RESULT), 42u);
  // The finish is the third word of the new program, so the core halted there and not on a
  // leftover of the first one.
  EXPECT_EQ(rig.core.Pc(), Rig::kCode + 2);
}

INSTANTIATE_TEST_SUITE_P(Table, Reprepare, ::testing::ValuesIn(ReprepareCases()), tk::test::ByWhat{});

}  // namespace
}  // namespace tk::vx_test
