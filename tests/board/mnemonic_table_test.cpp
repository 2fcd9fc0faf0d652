// The assembler's mnemonic table against the assembler itself: every row's
// operands, written as its usage text says, assemble to the row's opcode,
// size, condition and link register, so that a reader of machine words can
// trust the table.
#include "as/mnemonics.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "as/assembler.h"
#include "tk40912/vx_isa.h"

namespace tk::board::as {
namespace {

// The source operands of a usage text: each placeholder replaced by a
// register or an expression of its kind.
std::string OperandsFor(std::string_view usage) {
  static const std::map<std::string, std::string> kExample = {
      {"rd", "r3"},      {"ra", "r4"},       {"rb", "r5"},        {"rc", "r6"},     {"rs", "r7"},
      {"rt", "r8"},      {"rstatus", "r9"},  {"rring", "r10"},    {"rrequest", "r11"}, {"rreply", "r12"},
      {"value", "1"},    {"target", "here"}, {"[ra + offset]", "[r4 + 1]"}, {"[rs]", "r7"}};
  std::string text;
  std::size_t begin = 0;
  while (begin < usage.size()) {
    std::size_t end = usage.find(", ", begin);
    if (end == std::string_view::npos) end = usage.size();
    const std::string placeholder(usage.substr(begin, end - begin));
    const auto example = kExample.find(placeholder);
    EXPECT_NE(example, kExample.end()) << "no example for '" << placeholder << "'";
    if (example != kExample.end()) text += (text.empty() ? "" : ", ") + example->second;
    begin = end + 2;
  }
  return text;
}

TEST(MnemonicTable, NamesAreLowerCaseAndUnique) {
  std::set<std::string_view> names;
  for (const Mnemonic& m : MnemonicTable()) {
    EXPECT_TRUE(names.insert(m.name).second) << m.name;
    for (const char c : m.name) EXPECT_TRUE(c >= 'a' && c <= 'z') << m.name;
    EXPECT_EQ(FindMnemonic(m.name), &m);
  }
  EXPECT_EQ(FindMnemonic("ADD"), nullptr);
  EXPECT_EQ(FindMnemonic("addx"), nullptr);
}

TEST(MnemonicTable, EveryRowAssemblesAsItSays) {
  for (const Mnemonic& m : MnemonicTable()) {
    SCOPED_TRACE(std::string(m.name));
    const std::string source = "here: " + std::string(m.name) + " " + OperandsFor(m.usage);
    Program program;
    std::vector<std::string> errors;
    ASSERT_TRUE(Assemble(source, "t.s", program, errors)) << source << "\n" << (errors.empty() ? "" : errors[0]);
    ASSERT_EQ(program.sections.size(), 1u);
    const std::vector<std::uint32_t>& words = program.sections[0].words;
    ASSERT_EQ(words.size(), m.words) << source;
    // A short li is an addi; every other row encodes its own opcode.
    const std::uint32_t opcode = m.format == OperandFormat::Li ? VX_OP_ADDI : m.opcode;
    EXPECT_EQ(VX_OPCODE(words[0]), opcode) << source;
    const bool jump = m.opcode == VX_OP_B || m.opcode == VX_OP_JL || m.opcode == VX_OP_JR;
    if (jump) {
      EXPECT_EQ(VX_FIELD_A(words[0]), m.link) << source;
      EXPECT_EQ(VX_FIELD_B(words[0]), m.cond) << source;
      EXPECT_EQ(VX_FIELD_C(words[0]), m.tests ? 8u : 0u) << source;
    }
  }
}

TEST(MnemonicTable, ImmediateRangesAreThoseOfTheInstructionSet) {
  // AND, OR and XOR zero-extend their immediate, the shifts take 0 to 31,
  // every other one sign-extends it.
  const std::map<std::uint32_t, Range> kExpected = {
      {VX_OP_ANDI, Range::Unsigned}, {VX_OP_ORI, Range::Unsigned}, {VX_OP_XORI, Range::Unsigned},
      {VX_OP_SHLI, Range::Shift},    {VX_OP_SHRI, Range::Shift},   {VX_OP_SRAI, Range::Shift},
      {VX_OP_LUI, Range::Unsigned}};
  for (const Mnemonic& m : MnemonicTable()) {
    if (m.format != OperandFormat::I3 && m.format != OperandFormat::Lui) continue;
    const auto expected = kExpected.find(m.opcode);
    EXPECT_EQ(m.range, expected == kExpected.end() ? Range::Signed : expected->second) << m.name;
  }
}

}  // namespace
}  // namespace tk::board::as
