// The assembler's symbol table and listing: the symbols read back from the
// program file with the ELF library and with readelf, the listing row by
// row, and the listing options of the command line.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <utility>

#include "as/assembler.h"
#include "case_name.h"
#include "child_process.h"
#include "elf/tk_elf.h"

namespace tk::vx_test {
namespace {

namespace ct = tk::test;
using board::as::Program;

// ---- the symbol table ---------------------------------------------------------

// Labels in code and data, in an order other than their addresses' (sub
// comes after the data in the source), two labels at one address, a label at
// the end of a section at the same address as the next section's label,
// labels of the remote-call sections, and two constants.
const char kSymbolSource[] = R"(        .equ    COUNT, 3
main:   li      r3, table       ; 0x200, two words
        call    sub             ; 0x202, two words
        fin                     ; 0x204
        .data
table:  .word   1, 2, 3         ; 0x207
buffer:
scratch: .space 2               ; 0x20A
end:                            ; 0x20C, the end of .data
        .text
sub:    li      rv, COUNT       ; 0x205
        ret
        .equ    LIMIT, 0x40
        .section .rpc_services
status:                         ; 0x20C, 8 words
        .section .rpc_services.bss
ring:
)";

// One row of the expected table. Addresses count 32-bit words while sizes count bytes, so main
// runs from 0x200 up to sub at 0x205, five words, and has size 20.
struct ExpectedSymbol {
  const char* name;
  // A word address for a label; for an .equ constant, the constant itself.
  std::uint32_t value;
  std::uint32_t size;  // bytes
  unsigned type;
  const char* section;  // null: absolute
};

// In the order of the table.
const ExpectedSymbol kSymbols[] = {
    {"main", 0x200, 5 * 4, STT_FUNC, ".text"},
    {"sub", 0x205, 2 * 4, STT_FUNC, ".text"},
    {"table", 0x207, 3 * 4, STT_OBJECT, ".data"},
    {"buffer", 0x20A, 2 * 4, STT_OBJECT, ".data"},
    {"scratch", 0x20A, 2 * 4, STT_OBJECT, ".data"},
    {"end", 0x20C, 0, STT_OBJECT, ".data"},
    {"status", 0x20C, 8 * 4, STT_OBJECT, ".rpc_services"},
    {"ring", 0xD0000, 0xA0008, STT_OBJECT, ".rpc_services.bss"},
    {"COUNT", 3, 0, STT_NOTYPE, nullptr},
    {"LIMIT", 0x40, 0, STT_NOTYPE, nullptr},
};

// What ReadSymbols found, copied out so that it outlives the ELF object. records, names and
// sections run in parallel: index i is the same symbol in all three, and index 0 is the null
// symbol that ELF puts first.
struct SymbolView {
  Elf32_Shdr symtab{};
  std::string link;  // name of the section sh_link names
  std::uint32_t link_type = 0;
  std::vector<Elf32_Sym> records;
  std::vector<std::string> names;
  std::vector<std::string> sections;  // of each record: its section's name, "ABS" or "UND"
};

// Finds the symbol table by section type rather than by name, then resolves each record's name and
// section. It returns a value, so gtest's ASSERT macros, which need a void function, cannot be
// used here; failures are recorded and the function goes on or returns early.
SymbolView ReadSymbols(const std::string& path) {
  SymbolView v;
  ELF elf(path.c_str(), elf_cmd::kRead);
  const std::uint32_t count = elf.GetEhdr(1)->e_shnum;
  ELF_SECTION* symtab = nullptr;
  // Section 0 is the reserved null section of ELF, so the search starts at 1.
  for (std::uint32_t i = 1; i < count; ++i) {
    ELF_SECTION* s = elf.GetSection(i);
    if (s->Header().sh_type != SHT_SYMTAB) continue;
    // Does not stop the loop: with a second table the test fails, and the last one found is the
    // one read.
    EXPECT_EQ(symtab, nullptr) << "one symbol table";
    symtab = s;
  }
  // An empty view goes back to the caller, whose check of the record count then fails before
  // anything is indexed.
  if (symtab == nullptr) {
    ADD_FAILURE() << "no SHT_SYMTAB section";
    return v;
  }
  EXPECT_STREQ(symtab->GetName(), ".symtab");
  v.symtab = symtab->Header();
  // For a symbol table, sh_link is the index of the string table that holds its names.
  ELF_SECTION* strtab = elf.GetSection(v.symtab.sh_link);
  v.link = strtab->GetName() != nullptr ? strtab->GetName() : "";
  v.link_type = strtab->Header().sh_type;
  const ELF_DATA* data = symtab->GetData();
  // The division drops a partial record at the end; the comparison of sh_size with whole records
  // in SectionHeaderLinksNamesAndCountsLocals is there to notice one.
  v.records.resize(data->Size() / sizeof(Elf32_Sym));
  // Copies the bytes because elf, which the view must not depend on, is destroyed on return.
  std::memcpy(v.records.data(), data->Buffer(), v.records.size() * sizeof(Elf32_Sym));
  for (const Elf32_Sym& r : v.records) {
    v.names.push_back(elf.GetString(v.symtab.sh_link, r.st_name));
    // SHN_ABS and SHN_UNDEF are reserved values, not indexes of real sections, so both must be
    // sorted out before GetSection is called with st_shndx.
    if (r.st_shndx == SHN_ABS) {
      v.sections.push_back("ABS");
    } else if (r.st_shndx == SHN_UNDEF) {
      v.sections.push_back("UND");
    } else {
      const char* name = elf.GetSection(r.st_shndx)->GetName();
      v.sections.push_back(name != nullptr ? name : "");
    }
  }
  return v;
}

// Assembles kSymbolSource in this process and writes it to a fresh directory for each test, so no
// test sees another's file. A failed ASSERT in SetUp keeps the test body from running.
class SymbolTable : public ::testing::Test {
 protected:
  void SetUp() override {
    Program program;
    std::vector<std::string> errors;
    // The message after << is evaluated only when the assertion fails, so errors[0] is not touched
    // on success, when the list may be empty.
    ASSERT_TRUE(board::as::Assemble(kSymbolSource, "symbols.s", program, errors)) << errors[0];
    path_ = dir_.File("symbols.abs");
    board::as::WriteElf(program, path_, 4);
  }
  // A member, not a local of SetUp, so that the directory is still there when the test body opens
  // path_.
  ct::TempDir dir_;
  std::string path_;
};

TEST_F(SymbolTable, EveryLabelWithAddressSizeTypeAndSection) {
  const SymbolView v = ReadSymbols(path_);
  // The ten expected symbols and the null symbol before them: 11 records.
  constexpr std::size_t kCount = 1 + std::size(kSymbols);
  // Must be an ASSERT: the loop below indexes the records, names and sections up to kCount.
  ASSERT_EQ(v.records.size(), kCount);
  EXPECT_EQ(v.names[0], "");
  EXPECT_EQ(v.records[0].st_value, 0u);
  EXPECT_EQ(v.records[0].st_info, 0u);
  EXPECT_EQ(v.sections[0], "UND");
  for (std::size_t i = 1; i < kCount; ++i) {
    // Shifted by one for the null symbol: record 1 is main, kSymbols[0]. The table's order is
    // therefore checked too, with code before data and constants last, although COUNT comes first
    // in the source.
    const ExpectedSymbol& e = kSymbols[i - 1];
    const Elf32_Sym& r = v.records[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(v.names[i], e.name);
    EXPECT_EQ(r.st_value, e.value);
    EXPECT_EQ(r.st_size, e.size);
    EXPECT_EQ(ELF32_ST_TYPE(r.st_info), e.type);
    EXPECT_EQ(ELF32_ST_BIND(r.st_info), static_cast<unsigned>(STB_LOCAL));
    EXPECT_EQ(r.st_other, 0u);
    EXPECT_EQ(v.sections[i], e.section != nullptr ? e.section : "ABS");
  }
}

TEST_F(SymbolTable, SectionHeaderLinksNamesAndCountsLocals) {
  const SymbolView v = ReadSymbols(path_);
  EXPECT_EQ(v.symtab.sh_entsize, sizeof(Elf32_Sym));
  EXPECT_EQ(v.symtab.sh_size, v.records.size() * sizeof(Elf32_Sym));
  // No flags means no SHF_ALLOC, so the table takes up no memory in the running program.
  EXPECT_EQ(v.symtab.sh_flags, 0u) << "not loaded";
  EXPECT_EQ(v.link, ".strtab");
  EXPECT_EQ(v.link_type, static_cast<std::uint32_t>(SHT_STRTAB));
  // sh_info: the first non-local symbol; every local one comes before it.
  ASSERT_LE(v.symtab.sh_info, v.records.size());
  for (std::size_t i = 0; i < v.records.size(); ++i) {
    // Checks both directions: a local symbol at or after sh_info fails, and so does a non-local
    // one before it.
    EXPECT_EQ(ELF32_ST_BIND(v.records[i].st_info) == STB_LOCAL, i < v.symtab.sh_info) << v.names[i];
  }
  EXPECT_EQ(v.symtab.sh_info, v.records.size()) << "the source declares no global names";
}

// Even with no labels the table is present and holds the null symbol. That symbol is local, so
// sh_info, one past the last local index, is 1 and not 0.
TEST(SymbolTableEdges, ProgramWithoutNamesHasOnlyTheNullSymbol) {
  Program program;
  std::vector<std::string> errors;
  ASSERT_TRUE(board::as::Assemble("nop\n", "none.s", program, errors)) << errors[0];
  ct::TempDir dir;
  board::as::WriteElf(program, dir.File("none.abs"), 4);
  const SymbolView v = ReadSymbols(dir.File("none.abs"));
  ASSERT_EQ(v.records.size(), 1u);
  EXPECT_EQ(v.symtab.sh_info, 1u);
}

// A section's given address moves its labels and whatever follows it. hi takes one word at 0x10000
// and lo two from 0x10001, so .text begins at 0x10003. The type depends on the section: labels
// outside .text are objects, even in a section the source names itself.
TEST(SymbolTableEdges, LabelsOfANamedSectionAreDataAndFixedAddressesCount) {
  Program program;
  std::vector<std::string> errors;
  ASSERT_TRUE(board::as::Assemble(".section .high, 0x10000\nhi: .word 1\nlo: .word 2, 3\n.text\nstart: nop\n", "high.s",
                                  program, errors))
      << errors[0];
  ct::TempDir dir;
  board::as::WriteElf(program, dir.File("high.abs"), 6);
  const SymbolView v = ReadSymbols(dir.File("high.abs"));
  ASSERT_EQ(v.records.size(), 4u);
  EXPECT_EQ(v.names, (std::vector<std::string>{"", "hi", "lo", "start"})) << "sections in order of first mention";
  EXPECT_EQ(v.records[1].st_value, 0x10000u);
  EXPECT_EQ(v.records[2].st_value, 0x10001u);
  // Two words of four bytes each.
  EXPECT_EQ(v.records[2].st_size, 8u);
  EXPECT_EQ(ELF32_ST_TYPE(v.records[2].st_info), static_cast<unsigned>(STT_OBJECT));
  EXPECT_EQ(v.records[3].st_value, 0x10003u) << ".text follows .high";
  EXPECT_EQ(ELF32_ST_TYPE(v.records[3].st_info), static_cast<unsigned>(STT_FUNC));
  EXPECT_EQ(v.sections[3], ".text");
}

#ifdef TK_READELF
TEST_F(SymbolTable, ReadelfListsTheLabels) {
  const ct::ChildResult r = ct::RunChild(TK_READELF, {"-s", "-W", path_});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // readelf can complain about a malformed table and still exit with 0, so its error output is
  // searched as well.
  EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  // "     1: 00000200    20 FUNC    LOCAL  DEFAULT    1 main"
  const std::regex entry(R"(^\s*\d+: ([0-9a-f]{8})\s+(\S+) (\w+)\s+(\w+)\s+\w+\s+(\w+) (\S+)$)");
  // The columns as readelf prints them, still text; the symbol's name is the key in the map.
  struct Listed {
    std::string value, size, type, bind, section;
  };
  std::map<std::string, Listed> listed;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // Headings and the null symbol do not match, the latter because the pattern needs a name at
    // the end. That is why the count below is that of kSymbols, without the extra one of the ELF
    // reader's test.
    if (std::regex_match(line, m, entry)) listed[m[6]] = Listed{m[1], m[2], m[3], m[4], m[5]};
  }
  ASSERT_EQ(listed.size(), std::size(kSymbols)) << r.out;
  for (const ExpectedSymbol& e : kSymbols) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(listed.count(e.name)) << r.out;
    const Listed& l = listed.at(e.name);
    EXPECT_EQ(std::stoul(l.value, nullptr, 16), e.value);
    // Base 0 accepts both forms readelf uses: decimal, as in main's 20, and hex with a 0x prefix
    // for large sizes such as ring's 0xA0008. The value column is hex without a prefix and needs
    // base 16.
    EXPECT_EQ(std::stoul(l.size, nullptr, 0), e.size);
    EXPECT_EQ(l.type, e.type == STT_FUNC ? "FUNC" : e.type == STT_OBJECT ? "OBJECT" : "NOTYPE");
    EXPECT_EQ(l.bind, "LOCAL");
    // For the other symbols readelf prints a section number, which the expected table does not
    // hold; their sections are checked by name in EveryLabelWithAddressSizeTypeAndSection.
    if (e.section == nullptr) {
      EXPECT_EQ(l.section, "ABS");
    }
  }
}
#endif

// ---- the listing --------------------------------------------------------------

struct ListedLine {
  // Without its line end, which the test adds.
  const char* source;
  const char* rows;  // the listing's rows for the line, each with its '\n'
};

//   line  address  words (up to 4)                      source text
const ListedLine kListing[] = {
    {"; listing", "    1                                               ; listing\n"},
    {"        .equ    K, 0x12345", "    2                                                       .equ    K, 0x12345\n"},
    {"", "    3\n"},
    {"main:   li      r3, K", "    4 00000200 31300000 00012345                    main:   li      r3, K\n"},
    {"        nop", "    5 00000202 01000000                                     nop\n"},
    {"        .data", "    6                                                       .data\n"},
    {"table:  .word   1, 2, 3, 4, 5, 6",
     "    7 00000203 00000001 00000002 00000003 00000004  table:  .word   1, 2, 3, 4, 5, 6\n"
     "      00000207 00000005 00000006\n"},
    {"gap:    .space  3", "    8 00000209                                      gap:    .space  3\n"},
    {"last:", "    9 0000020C                                      last:\n"},
    {"        .chars  \"ab\"", "   10 0000020C 00000061 00000062                            .chars  \"ab\"\n"},
    {"  \t", "   11\n"},
    {"        .section .rpc_services.bss", "   12                                                       .section .rpc_services.bss\n"},
    {"ring:   ; the ring", "   13 000D0000                                      ring:   ; the ring\n"},
};

// The lines of kListing form one program, so line numbers and addresses carry on from entry to
// entry, and inserting a line changes the rows after it. The six words of table start at 0x203;
// four fill the first row, and the rest go on a second row at 0x207 without a line number. gap
// then starts at 0x209, and its three reserved words show only an address.
TEST(Listing, RowsForEveryKindOfLine) {
  std::string source;
  std::string expected;
  for (const ListedLine& l : kListing) {
    source += std::string(l.source) + "\n";
    expected += l.rows;
  }
  Program program;
  std::vector<std::string> errors;
  ASSERT_TRUE(board::as::Assemble(source, "list.s", program, errors)) << errors[0];
  EXPECT_EQ(board::as::Listing(source, program), expected);
}

TEST(Listing, LineEndings) {
  const char kRow[] = "    1 00000200 01000000                             nop\n";
  for (const char* source : {"nop", "nop\n", "nop\r\n"}) {
    Program program;
    std::vector<std::string> errors;
    ASSERT_TRUE(board::as::Assemble(source, "end.s", program, errors)) << errors[0];
    EXPECT_EQ(board::as::Listing(source, program), kRow) << "source: " << ::testing::PrintToString(source);
  }
}

// ---- the listing options ------------------------------------------------------

const char kProgram[] = "main: li rv, 7\n ret\n";
// The source text is kept as written, with the space before ret. The value 7 fits into a one-word
// li, so ret is at 0x201; the li of 0x12345 in kListing takes two words.
const char kProgramListing[] =
    "    1 00000200 20100007                             main: li rv, 7\n"
    "    2 00000201 49070200                              ret\n";

struct ListingOptionCase {
  const char* what;
  std::vector<std::string> args;  // "@": the source, "%": the program file, "#": the listing
  int exit_code;
  // An empty string is found in any output, so the successful cases do not check that standard
  // error is empty.
  const char* err;  // expected part of standard error
  bool listing;     // a listing is written
};

// Exit code 2 stands for a wrong command line and 1 for a file that cannot be written. In the
// cases without a file the option comes last, since anything after it would be taken as its
// argument.
const ListingOptionCase kListingOptionCases[] = {
    {"short option then the file", {"-l", "#", "-o", "%", "@"}, 0, "", true},
    {"short option with the file attached", {"-l#", "-o", "%", "@"}, 0, "", true},
    {"long option with equals", {"--listing=#", "-o%", "@"}, 0, "", true},
    {"long option then the file", {"@", "--listing", "#", "--output", "%"}, 0, "", true},
    {"no listing unless asked", {"-o", "%", "@"}, 0, "", false},
    {"short option without a file", {"-o", "%", "@", "-l"}, 2, "tk40912as: option requires an argument -- 'l'", false},
    {"long option without a file", {"-o", "%", "@", "--listing"}, 2, "tk40912as: option '--listing' requires an argument",
     false},
    {"long option with an empty file", {"--listing=", "-o", "%", "@"}, 2,
     "tk40912as: option '--listing' requires an argument", false},
    {"empty output file name", {"--output=", "@", "-l", "#"}, 2, "tk40912as: option '--output' requires an argument",
     false},
    {"listing cannot be written", {"-l", "/nonexistent/x.lst", "-o", "%", "@"}, 1,
     "tk40912as: cannot write /nonexistent/x.lst: No such file or directory", false},
};

class ListingOption : public ::testing::TestWithParam<ListingOptionCase> {};

// Runs the assembler as a command, in a directory of its own for each case, and checks the exit
// code, the message and which files exist afterwards.
TEST_P(ListingOption, Behaves) {
  const ListingOptionCase& c = GetParam();
  ct::TempDir dir;
  const std::string source = dir.File("prog.s");
  const std::string output = dir.File("prog.out");
  const std::string listing = dir.File("prog.lst");
  ct::WriteFile(source, kProgram);
  std::vector<std::string> args;
  // A copy, since the marks are replaced in place and the table is const.
  for (std::string arg : c.args) {
    for (const auto& [mark, path] : {std::pair{'@', source}, std::pair{'%', output}, std::pair{'#', listing}}) {
      // Replaces the first occurrence of a mark wherever it stands, so "-l#" becomes -l with the
      // listing's path attached. An argument without marks passes unchanged.
      if (const auto at = arg.find(mark); at != std::string::npos) arg.replace(at, 1, path);
    }
    args.push_back(arg);
  }
  const ct::ChildResult r = ct::RunChild(TK_VX_AS, args);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  if (c.exit_code == 2) {
    EXPECT_NE(r.err.find("Try 'tk40912as --help'"), std::string::npos) << r.err;
  }
  // Holds in both directions. When the listing cannot be written, exit code 1, the program file
  // must be absent too, although its own path was fine.
  EXPECT_EQ(std::filesystem::exists(output), c.exit_code == 0) << "the program file only on success";
  if (c.listing) {
    EXPECT_EQ(ct::ReadFile(listing), kProgramListing);
  } else {
    EXPECT_FALSE(std::filesystem::exists(listing));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ListingOption, ::testing::ValuesIn(kListingOptionCases), tk::test::ByWhat{});

TEST(ListingOptionErrors, AssemblyErrorWritesNoListing) {
  ct::TempDir dir;
  const std::string source = dir.File("bad.s");
  ct::WriteFile(source, "nop\nfrob\n");
  const ct::ChildResult r = ct::RunChild(TK_VX_AS, {"-l", dir.File("bad.lst"), source});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, source + ":2: error: unknown instruction 'frob'\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("bad.lst")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("bad.abs")));
}

}  // namespace
}  // namespace tk::vx_test
