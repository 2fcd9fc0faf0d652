// The assembler: encodings, layout of the program file, error messages and
// the command line.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "tk40912/board_map.h"
#include "as/assembler.h"
#include "case_name.h"
#include "child_process.h"
#include "elf/tk_elf.h"
#include "tk40912/vx_isa.h"

namespace tk::vx_test {
namespace {

namespace ct = tk::test;
using board::as::Program;
using board::as::Section;

// Scans in order and returns the first section with that exact name, or nullptr when there is
// none, so callers assert the pointer before using it. The result points into p.sections and is
// valid only while that vector lives unchanged.
const Section* Find(const Program& p, const std::string& name) {
  for (const Section& s : p.sections) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// ---- encodings ----------------------------------------------------------------

struct EncodingCase {
  const char* what;
  const char* source;  // assembled after "here:" at word 0x200
  // The complete expected contents of .text, so an instruction that assembles to one word too many
  // fails as surely as a wrong encoding.
  std::vector<std::uint32_t> words;
};

// Each source is assembled below a line holding only "here:", so its first word lies at 0x200 and
// here has that value. Rows that use labels depend on this address.
std::vector<EncodingCase> EncodingCases() {
  // Branch offsets count words from the branch itself. In "b backwards" the nop is at 0x200 and
  // the branch at 0x201, so here is -1 away, 0xFFF in the 12-bit field; in "bltz forwards" there
  // is 0x202, two words on. "li of a label" takes the two-word form although 0x200 would fit in 16
  // bits, while K * 2 + 1 = 25 with K already defined takes the short form. In the word list,
  // there - here is 6 because the list itself has six words.
  return {
      {"add", "add r5, r3, r4", {VX_ENCODE_R(VX_OP_ADD, 5, 3, 4)}},
      {"register aliases", "sub rv, lr, sp", {VX_ENCODE_R(VX_OP_SUB, 1, 2, 15)}},
      {"addi negative", "addi r1, r2, -3", {VX_ENCODE_I(VX_OP_ADDI, 1, 2, 0xFFFD)}},
      {"ori full unsigned", "ori r1, r2, 0xFFFF", {VX_ENCODE_I(VX_OP_ORI, 1, 2, 0xFFFF)}},
      {"shri", "shri r1, r2, 31", {VX_ENCODE_I(VX_OP_SHRI, 1, 2, 31)}},
      {"lui", "lui r7, 0x1234", {VX_ENCODE_I(VX_OP_LUI, 7, 0, 0x1234)}},
      {"li short", "li r3, -5", {VX_ENCODE_I(VX_OP_ADDI, 3, 0, 0xFFFB)}},
      {"li long", "li r3, 0x12345", {VX_ENCODE_I(VX_OP_LDL, 3, 0, 0), 0x12345}},
      {"li of a label is long", "li r3, here", {VX_ENCODE_I(VX_OP_LDL, 3, 0, 0), 0x200}},
      {"li of an earlier constant", ".equ K, 12\nli r3, K * 2 + 1", {VX_ENCODE_I(VX_OP_ADDI, 3, 0, 25)}},
      {"ldl", "ldl r3, 1", {VX_ENCODE_I(VX_OP_LDL, 3, 0, 0), 1}},
      {"mov", "mov r4, r9", {VX_ENCODE_I(VX_OP_ADDI, 4, 9, 0)}},
      {"ld with offset", "ld r5, [r3 - 2]", {VX_ENCODE_I(VX_OP_LD, 5, 3, 0xFFFE)}},
      {"st absolute", "st r5, [here + 1]", {VX_ENCODE_I(VX_OP_ST, 5, 0, 0x201)}},
      {"ld plain base", "ld r5, [r3]", {VX_ENCODE_I(VX_OP_LD, 5, 3, 0)}},
      {"call is the stub's first word", "call 0x300", {TK_VX_STUB_CALL, 0x300}},
      {"fin is the stub's finish", "fin", {TK_VX_STUB_FINISH}},
      {"fin of another register", "fin r9", {VX_ENCODE_R(VX_OP_FIN, 9, 0, 0)}},
      {"ret", "ret", {0x49070200}},
      {"jr", "jr r5", {VX_ENCODE_J(VX_OP_JR, 0, VX_COND_ALWAYS, 0, 5 << 8)}},
      {"callr", "callr r5", {VX_ENCODE_J(VX_OP_JR, 2, VX_COND_ALWAYS, 0, 5 << 8)}},
      {"jmp", "jmp here", {VX_ENCODE_J(VX_OP_JL, 0, VX_COND_ALWAYS, 0, 0), 0x200}},
      {"jnez", "jnez r3, here", {VX_ENCODE_J(VX_OP_JL, 0, VX_COND_NEZ, 3, 0), 0x200}},
      {"b backwards", "nop\nb here", {VX_ENCODE_R(VX_OP_NOP, 0, 0, 0), VX_ENCODE_J(VX_OP_B, 0, VX_COND_ALWAYS, 0, 0xFFF)}},
      {"bltz forwards", "bltz r4, there\nnop\nthere:", {VX_ENCODE_J(VX_OP_B, 0, VX_COND_LTZ, 4, 2), 0x01000000}},
      {"bl", "bl here", {VX_ENCODE_J(VX_OP_B, 2, VX_COND_ALWAYS, 0, 0)}},
      {"sync", "sync r3, r4, r5", {VX_ENCODE_R(VX_OP_SYNC, 3, 4, 5)}},
      {"sleep", "sleep r6", {VX_ENCODE_R(VX_OP_SLEEP, 6, 0, 0)}},
      {"rpc", "rpc r1, r2, r3, r4", {0x53123400}},
      {"cid", "cid r7", {VX_ENCODE_R(VX_OP_CID, 7, 0, 0)}},
      {"word list and expressions", ".word 1, -1, 'A', '\\n', there - here, ~0\nthere:", {1, 0xFFFFFFFF, 65, 10, 6, 0xFFFFFFFF}},
      {"chars one per word", ".chars \"a;b\\t\\\"\"", {'a', ';', 'b', '\t', '"'}},
      {"space", ".word 7\n.space 2\n.word 8", {7, 0, 0, 8}},
      {"comments and case", "ADD r1, r1, r1 ; comment\n// whole line\n  nop // more", {0x10111000, 0x01000000}},
  };
}

// Adds nothing to gtest's parameter fixture; a distinct class is needed because the suite takes
// its name and its table from it.
class Encoding : public ::testing::TestWithParam<EncodingCase> {};

// Assembles one row and compares the whole of .text. The start address is checked as well, because
// the label values in the table hold only if .text begins at 0x200.
TEST_P(Encoding, Words) {
  const EncodingCase& c = GetParam();
  Program program;
  std::vector<std::string> errors;
  // The message is built only on failure, and the test on empty() keeps it from indexing an empty
  // vector if assembly fails without a message.
  ASSERT_TRUE(board::as::Assemble(std::string("here:\n") + c.source + "\n", "t.s", program, errors))
      << (errors.empty() ? "" : errors[0]);
  const Section* text = Find(program, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->address, 0x200u);
  EXPECT_EQ(text->words, c.words);
}

// The last argument is the name generator. gtest requires the names in one instantiation to be
// unique, so two rows must not end up with the same name.
INSTANTIATE_TEST_SUITE_P(Table, Encoding, ::testing::ValuesIn(EncodingCases()), tk::test::ByWhat{});

// ---- errors -----------------------------------------------------------------

struct ErrorCase {
  const char* what;
  // Assembled exactly as written, without the "here:" line used for encodings, so line numbers in
  // the message count from the first line of this string. Many rows have no newline at the end,
  // which the assembler must accept.
  const char* source;
  const char* message;  // the whole first message
};

// Addresses in the messages follow from the default start at 0x200. In "branch out of reach" the
// branch takes 0x200, the space 0x201 to 0xDB8, and far is 0xDB9, which is 3001 words from the
// branch. In "shared section past the region's end" the region holds 0x40000 words, so 0x40001
// words from 0x18440000 end on 0x18480000, one too far. Ranges are printed with their last word
// included, so a one-word section shows the same address twice.
const ErrorCase kErrorCases[] = {
    {"unknown instruction", "nop\nfrob r1", "t.s:2: error: unknown instruction 'frob'"},
    {"bad register", "add r1, r16, r2",
     "t.s:1: error: expected a register (r0 to r15, zero, rv, lr, sp), found 'r16'"},
    {"operand count", "add r1, r2", "t.s:1: error: usage: add rd, ra, rb"},
    {"signed immediate too large", "addi r1, r1, 40000",
     "t.s:1: error: immediate 40000 does not fit in 16 signed bits (-32768 to 32767)"},
    {"unsigned immediate negative", "andi r1, r1, -1",
     "t.s:1: error: immediate 0xFFFFFFFF does not fit in 16 unsigned bits (0 to 0xFFFF)"},
    {"shift too far", "shli r1, r1, 32", "t.s:1: error: shift amount 32 is not between 0 and 31"},
    {"undefined symbol", "\n\njmp nowhere", "t.s:3: error: undefined symbol 'nowhere'"},
    {"duplicate label", "a: nop\na: nop", "t.s:2: error: symbol 'a' already defined on line 1"},
    {"register as label", "r3: nop", "t.s:1: error: 'r3' is a register name"},
    {"branch out of reach", "b far\n.space 3000\nfar: nop",
     "t.s:1: error: branch target 0xDB9 is 3001 words away; a branch reaches -2048 to 2047 (use a j... jump)"},
    {"contents in the status block", ".section .rpc_services\n.word 1",
     "t.s:2: error: section .rpc_services is reserved by the assembler and takes only labels"},
    {"contents in the shared section", ".section .tk_shared\ncounts: .space 4\n.word 1",
     "t.s:3: error: section .tk_shared has no contents in the file and takes only labels and .space"},
    {"an instruction in the shared section", ".section .tk_shared\nnop",
     "t.s:2: error: section .tk_shared has no contents in the file and takes only labels and .space"},
    {"shared section below the region", ".section .tk_shared, 0x18000000\n.space 1",
     "t.s:1: error: section .tk_shared (words 0x18000000 to 0x18000000) does not lie inside the shared region "
     "(words 0x18440000 to 0x1847FFFF)"},
    {"shared section past the region's end", ".section .tk_shared\n.space 0x40001",
     "t.s:1: error: section .tk_shared (words 0x18440000 to 0x18480000) does not lie inside the shared region "
     "(words 0x18440000 to 0x1847FFFF)"},
    {"unknown directive", ".byte 1", "t.s:1: error: unknown directive '.byte'"},
    {"space needs a known value", ".space later\nlater:", "t.s:1: error: .space needs a value known here, not 'later'"},
    {"org backwards", ".section .text, 0x300\n.space 4\n.org 0x302",
     "t.s:3: error: .org 0x302 lies before the current address 0x304"},
    {"overlapping sections", ".text\nnop\n.section .data, 0x200\n.word 1",
     "t.s:3: error: section .data (words 0x200 to 0x200) overlaps section .text (words 0x200 to 0x200)"},
    {"bad escape", ".chars \"a\\q\"", "t.s:1: error: bad escape sequence in string"},
    {"bad number", "li r1, 0x12G", "t.s:1: error: bad digit 'G' in number"},
    {"number too large", ".word 0x100000000", "t.s:1: error: number does not fit in 32 bits"},
    {"register in an expression", ".word r1 + 1", "t.s:1: error: register r1 where a value is expected"},
    {"memory operand without brackets", "ld r1, r2",
     "t.s:1: error: expected a memory operand [ra + offset], found 'r2'"},
    {"address beyond the word space", ".section .data, 0x40000000",
     "t.s:1: error: address 0x40000000 is beyond the word address space (below 0x40000000)"},
};

class Errors : public ::testing::TestWithParam<ErrorCase> {};

// Compares only the first message, so a row may provoke further errors without failing. The text
// must match exactly, including file name and line number.
TEST_P(Errors, NameFileLineAndFault) {
  const ErrorCase& c = GetParam();
  Program program;
  std::vector<std::string> errors;
  EXPECT_FALSE(board::as::Assemble(c.source, "t.s", program, errors));
  // Must stop the test here, since the next line reads the first element.
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], c.message);
}

INSTANTIATE_TEST_SUITE_P(Table, Errors, ::testing::ValuesIn(kErrorCases), tk::test::ByWhat{});

TEST(Assembler, ReportsEveryErroneousLine) {
  Program program;
  std::vector<std::string> errors;
  EXPECT_FALSE(board::as::Assemble("frob\nnop\nadd r1\nnop\n.word x", "many.s", program, errors));
  EXPECT_EQ(errors, (std::vector<std::string>{"many.s:1: error: unknown instruction 'frob'",
                                              "many.s:3: error: usage: add rd, ra, rb",
                                              "many.s:5: error: undefined symbol 'x'"}));
}

// ---- the program file ---------------------------------------------------------

const char kLayoutSource[] = R"(
        .entry  start
        .text
        nop
start:  call    sub
        fin
sub:    li      rv, 3
        ret
        .data
table:  .word   1, 2, 3
        .section .rpc_services
status:
        .section .rpc_services.bss
ring:
        .section .high, 0x10000
        .word   status, ring
)";

// Holds copies of what the tests look at, so the view stays usable after ReadBack has destroyed
// its ELF object. Sections are keyed by name and file bytes by physical address, so entries that
// share a key would replace one another.
struct ElfView {
  std::uint16_t machine = 0;
  std::uint32_t flags = 0;
  std::uint16_t type = 0;
  std::uint32_t entry = 0;
  std::map<std::string, Elf32_Shdr> sections;
  std::vector<Elf32_Phdr> segments;
  std::map<std::uint32_t, std::vector<std::uint8_t>> segment_bytes;  // by p_paddr
};

// Reads the written file through the ELF class and not through the assembler's own structures, so
// the tests see what a loader would find. Headers and segment bytes are copied out before the
// local ELF object goes away.
ElfView ReadBack(const std::string& path) {
  ElfView v;
  ELF elf(path.c_str(), elf_cmd::kRead);
  const Elf32_Ehdr* h = elf.GetEhdr(1);
  v.machine = h->e_machine;
  v.flags = h->e_flags;
  v.type = h->e_type;
  v.entry = h->e_entry;
  // Index 0 is the null section that ELF reserves, so real sections begin at 1.
  for (std::uint32_t i = 1; i < h->e_shnum; ++i) {
    ELF_SECTION* s = elf.GetSection(i);
    if (s->GetName() != nullptr) v.sections[s->GetName()] = s->Header();
  }
  const Elf32_Phdr* p = elf.GetPhdr();
  for (std::uint32_t i = 0; i < h->e_phnum; ++i) {
    v.segments.push_back(p[i]);
    // Sized by p_filesz, the bytes present in the file. A segment without file bytes gets an empty
    // vector and skips the load, since an empty vector's data() may be null.
    std::vector<std::uint8_t> bytes(p[i].p_filesz);
    if (!bytes.empty()) elf.LoadSegment(&p[i], bytes.data(), true);
    v.segment_bytes[p[i].p_paddr] = bytes;
  }
  return v;
}

// Traces the addresses of kLayoutSource into the file. In .text, nop is 0x200, the two-word call
// 0x201, fin 0x203, li 0x204 (sub) and ret 0x205, six words in all. So .data follows at 0x206 with
// three words and .rpc_services at 0x209. The sections .high and .rpc_services.bss do not continue
// this run of addresses.
TEST(AssemblerOutput, ProgramFileLayout) {
  Program program;
  std::vector<std::string> errors;
  ASSERT_TRUE(board::as::Assemble(kLayoutSource, "layout.s", program, errors)) << errors[0];
  ct::TempDir dir;
  // The same Program is written twice, so WriteElf must leave it fit for a second use and only
  // e_flags may differ. The value is part of the file name to keep the two outputs apart.
  for (std::uint32_t flags : {4u, 6u}) {
    const std::string path = dir.File("layout" + std::to_string(flags) + ".abs");
    board::as::WriteElf(program, path, flags);
    const ElfView v = ReadBack(path);
    EXPECT_EQ(v.machine, 0xFA32);
    EXPECT_EQ(v.flags, flags);
    EXPECT_EQ(v.type, ET_EXEC);
    EXPECT_EQ(v.entry, 0x201u) << ".entry start";

    // Word addresses, byte sizes; .text at 0x200, the others after it.
    struct Expect {
      const char* name;
      std::uint32_t type;
      std::uint32_t address;
      std::uint32_t bytes;
    };
    // The source puts only labels into the two remote-call sections; their sizes come from the
    // assembler. The status block gets 8 words of file contents, the ring section is SHT_NOBITS
    // and only has a size.
    for (const Expect& e : {Expect{".text", SHT_PROGBITS, 0x200, 6 * 4}, Expect{".data", SHT_PROGBITS, 0x206, 3 * 4},
                            Expect{".rpc_services", SHT_PROGBITS, 0x209, 8 * 4},
                            Expect{".rpc_services.bss", SHT_NOBITS, 0xD0000, (0x20000 + 0x8002) * 4},
                            Expect{".high", SHT_PROGBITS, 0x10000, 2 * 4}}) {
      // Asserted first because at() throws for a missing name, which would hide which section is
      // absent.
      ASSERT_TRUE(v.sections.count(e.name)) << e.name;
      const Elf32_Shdr& s = v.sections.at(e.name);
      EXPECT_EQ(s.sh_type, e.type) << e.name;
      EXPECT_EQ(s.sh_addr, e.address) << e.name;
      EXPECT_EQ(s.sh_size, e.bytes) << e.name;
    }
    // The product above written out: 0x20000 + 0x8002 is 0x28002 words, times 4 is 0xA0008 bytes.
    // It guards against an error in the expression of the table.
    EXPECT_EQ(v.sections.at(".rpc_services.bss").sh_size, 0xA0008u);
    // Compared for equality, so .text must be allocated and executable and carry no other flag,
    // such as the writable one.
    EXPECT_EQ(v.sections.at(".text").sh_flags, static_cast<std::uint32_t>(SHF_ALLOC | SHF_EXECINSTR));

    // One loadable segment per section with file bytes; none for the ring.
    ASSERT_EQ(v.segments.size(), 4u);
    // File size equal to memory size means that no segment relies on the loader to clear a tail.
    // Data that is not in the file has no segment at all.
    for (const Elf32_Phdr& p : v.segments) {
      EXPECT_EQ(p.p_type, static_cast<std::uint32_t>(PT_LOAD));
      EXPECT_EQ(p.p_vaddr, p.p_paddr);
      EXPECT_EQ(p.p_filesz, p.p_memsz);
      EXPECT_NE(p.p_paddr, 0xD0000u);
    }
    // The key is a word address but the vector holds bytes: six words give 24 bytes, and word
    // 0x201 starts at byte 4.
    const std::vector<std::uint8_t>& text = v.segment_bytes.at(0x200);
    ASSERT_EQ(text.size(), 24u);
    // Two words: the call instruction 0x48270000, then its target 0x00000204, the address of sub.
    const std::uint8_t call[] = {0x00, 0x00, 0x27, 0x48, 0x04, 0x02, 0x00, 0x00};  // little-endian words
    EXPECT_EQ(std::memcmp(&text[4], call, sizeof call), 0) << "call sub at 0x201";
    const std::vector<std::uint8_t>& high = v.segment_bytes.at(0x10000);
    // The words in .high are the values of status and ring: 0x209 gives 09 02 00 00 and 0xD0000
    // gives 00 00 0D 00. This shows that labels in sections with only labels still resolve to the
    // assigned addresses.
    const std::uint8_t labels[] = {0x09, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x00};
    EXPECT_EQ(std::memcmp(high.data(), labels, sizeof labels), 0) << "labels of the two remote-call sections";
    EXPECT_EQ(v.segment_bytes.at(0x209), std::vector<std::uint8_t>(32, 0)) << "a zeroed status block";
  }
}

// None of the sources has an .entry line, so each one shows a default for the entry.
TEST(AssemblerOutput, RingAddressAndEntryDefaults) {
  struct Case {
    const char* source;
    std::uint32_t entry;
    // A value of 0 means that the case makes no claim about the ring section.
    std::uint32_t ring;
  };
  // With a label main the entry is main, here 0x201 after one nop. Without it the entry is the
  // start of .text: 0x400 in the second case, and 0x201 in the third, where .data comes first in
  // the source and takes 0x200. The ring moves either by an address on its section line or by .org
  // inside the section.
  for (const Case& c : {Case{"nop\nmain: nop\n.section .rpc_services.bss, 0x180000", 0x201, 0x180000},
                        Case{".section .text, 0x400\nnop\n.section .rpc_services.bss\n.org 0x100000", 0x400, 0x100000},
                        Case{".data\n.word 1\n.text\nnop", 0x201, 0}}) {
    Program program;
    std::vector<std::string> errors;
    ASSERT_TRUE(board::as::Assemble(c.source, "d.s", program, errors)) << c.source << ": " << errors[0];
    EXPECT_EQ(program.entry, c.entry) << c.source;
    const Section* ring = Find(program, ".rpc_services.bss");
    if (c.ring != 0) {
      ASSERT_NE(ring, nullptr);
      EXPECT_EQ(ring->address, c.ring) << c.source;
    }
  }
}

// The shared section names words of the shared region that no load writes:
// its labels are the region's word addresses in order, and the file has a
// section without bytes and no segment for it.
TEST(AssemblerOutput, SharedSectionLabelsTheSharedRegionWithoutFileBytes) {
  Program program;
  std::vector<std::string> errors;
  // The code is four words: li of a label takes two, ld and ret one each. In the shared section
  // counts follows the 32 words of barrier, and last stands after the 256 words of counts, so it
  // names the first word past the section.
  const char* source =
      "main: li r3, counts\n ld rv, [r3 + 1]\n ret\n"
      ".section .tk_shared\nbarrier: .space 32\ncounts: .space 256\nlast:\n";
  ASSERT_TRUE(board::as::Assemble(source, "s.s", program, errors)) << errors[0];
  const Section* shared = Find(program, TK_SHARED_SECTION);
  ASSERT_NE(shared, nullptr);
  // TK_SHARED_REGION is a byte address, while sections and labels count in words, hence the
  // division by 4.
  EXPECT_EQ(shared->address, TK_SHARED_REGION / 4);
  EXPECT_EQ(shared->size, 32u + 256u);
  EXPECT_TRUE(shared->nobits);
  std::map<std::string, std::uint32_t> labels;
  // Turns the symbol list into a lookup by name; a name missing from the program then makes at()
  // throw below.
  for (const auto& symbol : program.symbols) labels[symbol.name] = symbol.value;
  EXPECT_EQ(labels.at("barrier"), TK_SHARED_REGION / 4);
  EXPECT_EQ(labels.at("counts"), TK_SHARED_REGION / 4 + 32);
  EXPECT_EQ(labels.at("last"), TK_SHARED_REGION / 4 + 32 + 256);

  ct::TempDir dir;
  const std::string path = dir.File("shared.abs");
  board::as::WriteElf(program, path, 4);
  const ElfView v = ReadBack(path);
  ASSERT_TRUE(v.sections.count(TK_SHARED_SECTION));
  EXPECT_EQ(v.sections.at(TK_SHARED_SECTION).sh_type, static_cast<std::uint32_t>(SHT_NOBITS));
  EXPECT_EQ(v.sections.at(TK_SHARED_SECTION).sh_size, (32u + 256u) * 4);
  // Must hold before segments[0] is read. The shared section appears in the section table only, so
  // loading the program leaves its words alone.
  ASSERT_EQ(v.segments.size(), 1u) << "only .text is loaded";
  EXPECT_EQ(v.segments[0].p_paddr, 0x200u);
  const std::vector<std::uint8_t>& text = v.segment_bytes.at(0x200);
  ASSERT_EQ(text.size(), 16u);
  // The literal is the second word of li, at byte 4. It is copied in host byte order, so the
  // comparison expects a host that is little-endian like the file.
  std::uint32_t literal = 0;
  std::memcpy(&literal, text.data() + 4, 4);
  EXPECT_EQ(literal, TK_SHARED_REGION / 4 + 32) << "li r3, counts";
}

// ---- the command line ---------------------------------------------------------

struct CommandCase {
  // One run of the assembler as a child process. Standard output is matched as a prefix and
  // standard error as a substring, so a row need not repeat the full help text or the hint that
  // follows a usage error.
  const char* what;
  std::vector<std::string> args;  // "@" stands for the source file, "%" for the output
  int exit_code;
  const char* out;  // expected start of standard output
  const char* err;  // expected part of standard error
  std::uint32_t flags;  // of the written file; 0: no file expected
};

// Exit code 2 marks a wrong command line and 1 a failure on the input, as with the file that
// cannot be opened. The option rows cover a value joined with "=", a value as the next argument
// and a value attached to the short option: "-o%" becomes "-o" directly followed by the path.
const CommandCase kCommandCases[] = {
    {"help", {"--help"}, 0, "Usage: tk40912as [OPTION]... FILE.s\n", "", 0},
    {"version", {"--version"}, 0, "tk40912as 1.0\n", "", 0},
    {"default flags", {"-o", "%", "@"}, 0, "", "", 4},
    {"flags with equals", {"--flags=6", "-o%", "@"}, 0, "", "", 6},
    {"flags as next argument", {"--flags", "6", "--output=%", "@"}, 0, "", "", 6},
    {"bad flags value", {"--flags=5", "-o", "%", "@"}, 2, "", "tk40912as: invalid value '5' for --flags (4 or 6)", 0},
    {"unknown option", {"--bogus", "@"}, 2, "", "tk40912as: unrecognized option '--bogus'", 0},
    {"unknown short option", {"-q", "@"}, 2, "", "tk40912as: invalid option -- 'q'", 0},
    {"no input", {"-o", "%"}, 2, "", "tk40912as: no input file", 0},
    {"missing file", {"-o", "%", "/nonexistent/x.s"}, 1, "", "tk40912as: cannot open /nonexistent/x.s", 0},
};

class CommandLine : public ::testing::TestWithParam<CommandCase> {};

// The source file is written for each row, even those that do not use it, so a failing row fails
// for its own reason. The program is valid, which leaves the arguments as the only thing that
// varies.
TEST_P(CommandLine, Behaves) {
  const CommandCase& c = GetParam();
  ct::TempDir dir;
  const std::string source = dir.File("prog.s");
  const std::string output = dir.File("prog.out");
  ct::WriteFile(source, "main: li rv, 7\n ret\n");
  std::vector<std::string> args;
  for (const std::string& a : c.args) {
    std::string arg = a;
    // Each placeholder is looked for anywhere in the argument, so "--output=%" works like a bare
    // "%". Only the first occurrence is replaced.
    if (const auto at = arg.find('@'); at != std::string::npos) arg.replace(at, 1, source);
    if (const auto at = arg.find('%'); at != std::string::npos) arg.replace(at, 1, output);
    args.push_back(arg);
  }
  const ct::ChildResult r = ct::RunChild(TK_VX_AS, args);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  // With start position 0, rfind can match only at index 0, which makes this a test for a prefix.
  EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  // Only usage errors must point to the help; a failure on the input is not held to it.
  if (c.exit_code == 2) {
    EXPECT_NE(r.err.find("Try 'tk40912as --help'"), std::string::npos);
  }
  if (c.flags != 0) {
    EXPECT_EQ(ReadBack(output).flags, c.flags);
  } else {
    // ReadFile has to give empty contents for a path that does not exist, so a missing file and an
    // empty one both pass.
    EXPECT_TRUE(ct::ReadFile(output).empty()) << "no program file written";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine, ::testing::ValuesIn(kCommandCases), tk::test::ByWhat{});

// Standard error is compared whole: the path as given on the command line, the line number, the
// message, and nothing else. No default output may be left behind, so a later step cannot pick up
// a program that failed to assemble.
TEST(CommandLineErrors, AssemblyErrorExitsOneWithFileAndLine) {
  ct::TempDir dir;
  const std::string source = dir.File("bad.s");
  ct::WriteFile(source, "nop\nnop\nfrob\n");
  const ct::ChildResult r = ct::RunChild(TK_VX_AS, {source});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, source + ":3: error: unknown instruction 'frob'\n");
  EXPECT_TRUE(ct::ReadFile(dir.File("bad.abs")).empty());
}

// Without -o the output lands beside the source, with .s replaced by .abs. Reading the entry
// proves that a complete program file is there: main is the first word, so 0x200.
TEST(CommandLineErrors, DefaultOutputReplacesTheExtension) {
  ct::TempDir dir;
  const std::string source = dir.File("seven.s");
  ct::WriteFile(source, "main: li rv, 7\n ret\n");
  const ct::ChildResult r = ct::RunChild(TK_VX_AS, {source});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadBack(dir.File("seven.abs")).entry, 0x200u);
}

}  // namespace
}  // namespace tk::vx_test
