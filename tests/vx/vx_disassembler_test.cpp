// The VX disassembler: every form of instruction read back as text that the
// assembler turns into the same words, the listing of a program file with
// its labels, and the command line's --disassemble.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "as/assembler.h"
#include "as/disassembler.h"
#include "child_process.h"

namespace tk::vx_test {
namespace {

namespace ct = tk::test;
using board::as::Program;

// Assembles a source and returns the words of its .text section, or an empty list if it has none.
// A non-fatal check is used because a function that returns a value cannot use ASSERT, so callers
// have to reject an empty result themselves.
std::vector<std::uint32_t> CodeOf(const std::string& source) {
  Program program;
  std::vector<std::string> errors;
  EXPECT_TRUE(board::as::Assemble(source, "t.s", program, errors)) << source << (errors.empty() ? "" : errors[0]);
  for (const auto& section : program.sections) {
    if (section.name == ".text") return section.words;
  }
  return {};
}

// One row of the table. The `what` string becomes part of the test's name, so it may hold only
// letters, digits and underscores and must be unique in the suite.
struct RoundTrip {
  const char* what;
  const char* source;  // one instruction, at word 0x200 after "start:"
  const char* text;    // what the disassembler says
};

class Disassembly : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(Disassembly, ReadsAsTextThatAssemblesToTheSameWords) {
  const RoundTrip& c = GetParam();
  const std::string label = "start:\n";
  const std::vector<std::uint32_t> words = CodeOf(label + c.source + "\n");
  ASSERT_FALSE(words.empty());
  // The map has to agree with the assembled source: "start:" comes before the first instruction,
  // and .text begins at word 0x200, so both give the label the same address.
  const board::as::LabelMap labels{{0x200, {"start", 2}}};
  unsigned length = 0;
  const std::string text = board::as::DisassembleInstruction(words.data(), words.size(), 0x200, labels, length);
  EXPECT_EQ(text, c.text);
  // The reported length must cover all the assembled words. For a two-word form, a length of 1
  // would make a listing show the literal as an instruction of its own.
  EXPECT_EQ(length, words.size());
  // Labels and the "<...>" notes aside, the text assembles again.
  std::string again = text;
  // For example, "beqz r4, 0x200 <start>" is cut to "beqz r4, 0x200". The numeric target stays, so
  // assembling it again at the same address must give the same words.
  if (const auto note = again.find(" <"); note != std::string::npos) again.erase(note);
  EXPECT_EQ(CodeOf(label + again + "\n"), words) << again;
}

// Source and text differ where the disassembler has one spelling for several inputs: a shift count
// of 31 reads as 0x1f, sp reads as r15, and a label reads as its address followed by a note.
INSTANTIATE_TEST_SUITE_P(
    Table, Disassembly,
    ::testing::Values(RoundTrip{"register_form", "add r3, r1, r2", "add r3, r1, r2"},
                      RoundTrip{"signed_immediate", "subi r4, r4, -5", "subi r4, r4, -5"},
                      RoundTrip{"unsigned_immediate", "andi r5, r6, 0xff00", "andi r5, r6, 0xff00"},
                      RoundTrip{"shift", "shli r7, r7, 31", "shli r7, r7, 0x1f"},
                      RoundTrip{"upper_half", "lui r8, 0x1234", "lui r8, 0x1234"},
                      RoundTrip{"literal", "ldl r3, 0x12345678", "ldl r3, 0x12345678"},
                      RoundTrip{"literal_naming_a_label", "ldl r3, start", "ldl r3, 0x200 <start>"},
                      RoundTrip{"load", "ld r5, [r3 + 7]", "ld r5, [r3 + 7]"},
                      RoundTrip{"store_below_the_base", "st r5, [sp - 2]", "st r5, [r15 - 2]"},
                      RoundTrip{"branch_back", "beqz r4, start", "beqz r4, 0x200 <start>"},
                      RoundTrip{"branch_and_link", "bl start", "bl 0x200 <start>"},
                      RoundTrip{"jump", "jnez r9, 0x300", "jnez r9, 0x300"},
                      RoundTrip{"call", "call start", "call 0x200 <start>"},
                      RoundTrip{"return", "ret", "ret"},
                      RoundTrip{"register_jump", "jr r6", "jr r6"},
                      RoundTrip{"register_call", "callr r6", "callr r6"},
                      RoundTrip{"finish", "fin r1", "fin r1"},
                      RoundTrip{"barrier", "sync r3, r4, r5", "sync r3, r4, r5"},
                      RoundTrip{"sleep", "sleep r3", "sleep r3"},
                      RoundTrip{"remote_call", "rpc r3, r4, r5, r6", "rpc r3, r4, r5, r6"},
                      RoundTrip{"core_id", "cid r3", "cid r3"},
                      RoundTrip{"nothing", "nop", "nop"}),
    [](const auto& info) { return info.param.what; });

// Data or damaged code must still be listed, one word at a time, so the length is checked to be 1
// even when nothing was decoded.
TEST(DisassembleWords, WordsThatAreNoInstructionReadAsWords) {
  const board::as::LabelMap labels;
  unsigned length = 0;
  for (const std::uint32_t word : {0x00000000u, 0xFF000000u, 0x10000001u /* reserved bits */, 0x4A067000u}) {
    EXPECT_EQ(board::as::DisassembleInstruction(&word, 1, 0x200, labels, length),
              ".word 0x" + [&] {
                // Builds the expected text in place, in lower-case hex without leading zeros, so
                // word 0 is expected as ".word 0x0".
                char text[16];
                std::snprintf(text, sizeof text, "%x", word);
                return std::string(text);
              }());
    EXPECT_EQ(length, 1u);
  }
  // A literal instruction whose literal is past the code.
  const std::uint32_t ldl = 0x31300000;
  // The count of 1 says that nothing follows this word, so the disassembler has to fall back to
  // .word and not read beyond the single variable.
  EXPECT_EQ(board::as::DisassembleInstruction(&ldl, 1, 0x200, labels, length), ".word 0x31300000");
}

TEST(DisassembleFile, ListsEachInstructionUnderItsLabels) {
  ct::TempDir dir;
  const std::string source = dir.File("p.s");
  const std::string program = dir.File("p.abs");
  // The .data section is there to show that its word stays out of the listing, which is compared
  // in full below.
  ct::WriteFile(source, "main:   li r3, 5\nloop:   subi r3, r3, 1\n        bnez r3, loop\n        ret\n        .data\nv:      .word 9\n");
  const ct::ChildResult as = ct::RunChild(TK_VX_AS, {"-o", program, source});
  ASSERT_EQ(as.exit_code, 0) << as.err;
  const ct::ChildResult listing = ct::RunChild(TK_VX_AS, {"--disassemble", program});
  EXPECT_EQ(listing.exit_code, 0) << listing.err;
  // Addresses count words, so they rise by one per instruction. Pseudo-instructions are listed as
  // what they became: "li r3, 5" shows as addi from r0.
  EXPECT_EQ(listing.out,
            "Section .text:\n"
            "main:\n"
            "00000200:  20300005           addi r3, r0, 5\n"
            "loop:\n"
            "00000201:  21330001           subi r3, r3, 1\n"
            "00000202:  4a013fff           bnez r3, 0x201 <loop>\n"
            "00000203:  49070200           ret\n");
  // Also covers the short option. A file that cannot be opened gives exit code 1 and is named in
  // the message.
  const ct::ChildResult missing = ct::RunChild(TK_VX_AS, {"-d", dir.File("none.abs")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("none.abs"), std::string::npos) << missing.err;
  // Asking to disassemble and to write an output at once gives exit code 2, distinct from the 1 of
  // a missing input.
  const ct::ChildResult both = ct::RunChild(TK_VX_AS, {"-d", program, "-o", dir.File("x.abs")});
  EXPECT_EQ(both.exit_code, 2);
}

}  // namespace
}  // namespace tk::vx_test
