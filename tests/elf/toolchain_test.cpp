// Real ELF32 files built by the ARM cross toolchain at build time, in both
// byte orders, compared with what readelf prints for the same file; then
// rewritten with Update(3) and compared again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include "support.h"

#ifndef TK_ELF_PROGRAMS_DIR
#error "TK_ELF_PROGRAMS_DIR must name the directory of the built test programs"
#endif
#ifndef TK_READELF
#error "TK_READELF must name readelf"
#endif

namespace elf_test {
namespace {

// The tests run readelf on a program, parse its printed tables into small records, and hold the
// library's view of the same file against them field by field. Text flows from Run through
// Readelf, which insists on a clean exit, into Sections and Segments. The RealFile tests repeat
// this for executables and object files, and the rewriting one works on a scratch copy whose ELF
// object must be gone before the copy is read again. The last test goes the other way and lets
// readelf judge a file that the library created.
std::string Run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = rc;
  return out;
}

// Error output is merged into the text, so a warning fails the test even when readelf exits with
// 0. The status starts at -1 because Run leaves it untouched when the pipe cannot be opened. The
// checks are EXPECTs, so the caller still receives the text and carries on.
std::string Readelf(const std::string& options, const std::string& path) {
  int status = -1;
  std::string out = Run(std::string(TK_READELF) + " " + options + " '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  return out;
}

struct ReadelfSection {
  std::uint32_t index;
  std::string name, type;
  std::uint32_t addr, offset, size, entsize, link, info, align;
  std::string flags;
};

// Only lines with a number in brackets are entries; the "[Nr]" heading has no digits and is
// skipped. For example "[ 1] .text PROGBITS 00008000 000054 000008 00 AX 0 0 4" gives index 1 and
// ten fields, nine once the name is taken off.
std::vector<ReadelfSection> Sections(const std::string& path) {
  std::vector<ReadelfSection> result;
  std::istringstream lines(Readelf("-S -W", path));
  const std::regex entry(R"(^\s*\[\s*(\d+)\] (.*)$)");
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, entry)) continue;
    ReadelfSection s{};
    s.index = static_cast<std::uint32_t>(std::stoul(m[1]));
    std::istringstream fields(m[2]);
    std::vector<std::string> t;
    for (std::string f; fields >> f;) t.push_back(f);
    // Section 0 has an empty name, so its first field is already the type, and removing it would
    // shift every later column.
    if (s.index != 0) {
      s.name = t.front();
      t.erase(t.begin());
    }
    // A blank flags column vanishes when splitting on white space. Putting an empty field back at
    // position 5, between entry size and link, makes the later positions the same for each line.
    if (t.size() == 8) t.insert(t.begin() + 5, "");  // no flags
    if (t.size() != 9) {
      ADD_FAILURE() << "cannot parse: " << line;
      // The dropped line also makes the result shorter than e_shnum, so a comparison with the
      // library fails as well.
      continue;
    }
    s.type = t[0];
    // readelf prints address, offset, size and entry size in hexadecimal without a prefix, but
    // link, info and alignment in decimal. A size of "10" is 16 bytes, while an alignment of "16"
    // is 16.
    s.addr = static_cast<std::uint32_t>(std::stoul(t[1], nullptr, 16));
    s.offset = static_cast<std::uint32_t>(std::stoul(t[2], nullptr, 16));
    s.size = static_cast<std::uint32_t>(std::stoul(t[3], nullptr, 16));
    s.entsize = static_cast<std::uint32_t>(std::stoul(t[4], nullptr, 16));
    s.flags = t[5];
    s.link = static_cast<std::uint32_t>(std::stoul(t[6]));
    s.info = static_cast<std::uint32_t>(std::stoul(t[7]));
    s.align = static_cast<std::uint32_t>(std::stoul(t[8]));
    result.push_back(s);
  }
  return result;
}

// The segment flags are left out because readelf may print them with a space inside, as in "R E",
// which splits into two fields.
struct ReadelfSegment {
  std::string type;
  std::uint32_t offset, vaddr, paddr, filesz, memsz, align;
};

std::vector<ReadelfSegment> Segments(const std::string& path) {
  std::vector<ReadelfSegment> result;
  std::istringstream lines(Readelf("-l -W", path));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> t;
    for (std::string f; fields >> f;) t.push_back(f);
    // The heading also has eight words, but its second one is "Offset". Asking for "0x" at the
    // start of the second field drops it, together with the section-to-segment mapping lines.
    if (t.size() < 8 || t[1].rfind("0x", 0) != 0) continue;
    auto hex = [](const std::string& s) { return static_cast<std::uint32_t>(std::stoul(s, nullptr, 16)); };
    // The alignment is taken from the back because the flags before it can fill one field or more,
    // so its index from the front is not fixed.
    result.push_back(ReadelfSegment{t[0], hex(t[1]), hex(t[2]), hex(t[3]), hex(t[4]), hex(t[5]), hex(t.back())});
  }
  return result;
}

std::string Program(const char* file) { return std::string(TK_ELF_PROGRAMS_DIR) + "/" + file; }

struct ProgramCase {
  const char* file;
  // The expected e_ident[EI_DATA] value: 1 for little endian, 2 for big endian.
  int encoding;
  // False for the object files, which have no program header table and are refused by
  // SectionAddress.
  bool executable;
};

// GoogleTest finds this by argument lookup and shows the file name in its messages instead of the
// raw bytes of the struct.
void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.file; }

class RealFile : public ::testing::TestWithParam<ProgramCase> {};

// The ASSERTs leave only this helper, not the test that called it. Section types and flags are not
// compared here.
void ExpectSameAsReadelf(ELF& elf, const std::string& path) {
  const auto expected = Sections(path);
  ASSERT_FALSE(expected.empty());
  // Equal counts are required first, so that each index readelf printed is one the library can be
  // asked for.
  ASSERT_EQ(elf.GetEhdr(1)->e_shnum, expected.size());
  for (const ReadelfSection& r : expected) {
    ELF_SECTION* s = elf.GetSection(r.index);
    const char* name = s->GetName();
    // Building a std::string from a null pointer is undefined, so a missing name has to stop the
    // helper here.
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), r.name) << r.index;
    const Elf32_Shdr& h = s->Header();
    EXPECT_EQ(h.sh_addr, r.addr) << r.name;
    EXPECT_EQ(h.sh_offset, r.offset) << r.name;
    EXPECT_EQ(h.sh_size, r.size) << r.name;
    EXPECT_EQ(h.sh_entsize, r.entsize) << r.name;
    EXPECT_EQ(h.sh_link, r.link) << r.name;
    EXPECT_EQ(h.sh_info, r.info) << r.name;
    EXPECT_EQ(h.sh_addralign, r.align) << r.name;
  }
}

TEST_P(RealFile, SectionsMatchReadelf) {
  const std::string path = Program(GetParam().file);
  ELF elf(path.c_str(), 1);
  EXPECT_EQ(elf.GetEhdr(1)->e_ident[EI_DATA], GetParam().encoding);
  // EI_DATA is a single byte and reads the same in both orders, but e_machine is a halfword. It
  // only matches for the big-endian programs if the header was translated.
  EXPECT_EQ(elf.GetEhdr(1)->e_machine, EM_ARM);
  ExpectSameAsReadelf(elf, path);
}

TEST_P(RealFile, ProgramHeadersAndSegmentsMatchReadelf) {
  const std::string path = Program(GetParam().file);
  ELF elf(path.c_str(), 1);
  const auto expected = Segments(path);
  if (!GetParam().executable) {
    EXPECT_EQ(elf.GetEhdr(1)->e_phnum, 0);
    EXPECT_TRUE(expected.empty());
    // Asking for a table that does not exist throws instead of returning null.
    EXPECT_EQ(Catch([&] { elf.GetPhdr(); }).text, "Elf error program header table not exist");
    return;
  }
  // The loop below indexes the library's table by readelf's count, so the two must agree before it
  // starts.
  ASSERT_EQ(elf.GetEhdr(1)->e_phnum, expected.size());
  const Elf32_Phdr* table = elf.GetPhdr();
  const Bytes file = ReadFile(path);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Elf32_Phdr& p = table[i];
    // Only the LOAD type is mapped to its number; for other types the numeric fields alone are
    // compared.
    if (expected[i].type == "LOAD") {
      EXPECT_EQ(p.p_type, static_cast<std::uint32_t>(PT_LOAD));
    }
    EXPECT_EQ(p.p_offset, expected[i].offset);
    EXPECT_EQ(p.p_vaddr, expected[i].vaddr);
    EXPECT_EQ(p.p_paddr, expected[i].paddr);
    EXPECT_EQ(p.p_filesz, expected[i].filesz);
    EXPECT_EQ(p.p_memsz, expected[i].memsz);
    EXPECT_EQ(p.p_align, expected[i].align);
    // Segments that are not loadable or have no bytes in the file are passed over, which also
    // keeps the buffer below from being empty.
    if (p.p_type != PT_LOAD || p.p_filesz == 0) continue;
    std::vector<std::uint8_t> bytes(p.p_filesz);
    elf.LoadSegment(&p, bytes.data(), true);
    EXPECT_EQ(std::memcmp(bytes.data(), &file[p.p_offset], p.p_filesz), 0) << "byte image as stored";
  }
}

// The batch loader's lookup: read mode, kind 1, executable, names compared
// byte for byte over GetSection(0 .. e_shnum - 1).
bool SectionAddress(const char* file, const char* wanted, std::uint32_t* address) {
  // Each ELF_ERROR, whether from opening the file or from a section, ends in the same false as a
  // missing name. The address is written only on a match, so the caller's value survives a failed
  // lookup.
  try {
    ELF elf(file, 1);
    if (elf.Kind() != 1 || elf.GetEhdr(1)->e_type != ET_EXEC) return false;
    const std::uint32_t count = elf.GetEhdr(1)->e_shnum;
    for (std::uint32_t i = 0; i < count; ++i) {
      ELF_SECTION* s = elf.GetSection(i);
      const char* name = s->GetName();
      // The null check must come first because strcmp needs a real string. The first section with
      // the name wins.
      if (name != nullptr && std::strcmp(name, wanted) == 0) {
        *address = s->Header().sh_addr;
        return true;
      }
    }
  } catch (const ELF_ERROR&) {
  }
  return false;
}

TEST_P(RealFile, SectionAddressLookup) {
  const std::string path = Program(GetParam().file);
  std::uint32_t address = 0;
  const bool found = SectionAddress(path.c_str(), ".rpc_services", &address);
  if (!GetParam().executable) {
    EXPECT_FALSE(found) << "not an executable";
    return;
  }
  ASSERT_TRUE(found);
  for (const ReadelfSection& r : Sections(path)) {
    if (r.name == ".rpc_services") {
      EXPECT_EQ(address, r.addr);
    }
  }
  // One wanted name is a character short and the other has extra text after it, so a lookup that
  // accepted a prefix in either direction would be caught.
  EXPECT_FALSE(SectionAddress(path.c_str(), ".rpc_service", &address));
  EXPECT_FALSE(SectionAddress(path.c_str(), ".rpc_services.bss", &address));
}

TEST_P(RealFile, RewrittenUnchangedReadsTheSame) {
  const std::string original = Program(GetParam().file);
  const std::string copy = ScratchPath(std::string("rewritten_") + GetParam().file);
  // A copy left over from an earlier run is replaced; without the option copy_file would fail on
  // it.
  std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
  {
    ELF elf(copy.c_str(), 2);
    elf.Update(3);
  }
  const auto before = Sections(original);
  const auto after = Sections(copy);
  ASSERT_EQ(before.size(), after.size());
  const Bytes old_file = ReadFile(original);
  const Bytes new_file = ReadFile(copy);
  for (std::size_t i = 0; i < before.size(); ++i) {
    const ReadelfSection& b = before[i];
    const ReadelfSection& a = after[i];
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.addr, b.addr);
    EXPECT_EQ(a.size, b.size) << b.name;
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.link, b.link);
    EXPECT_EQ(a.info, b.info);
    // The writer sets the alignment of these tables to 8 whatever the file had. That can move
    // contents, so the offsets of the two files are not compared with each other.
    if (b.type == "SYMTAB" || b.type == "REL" || b.type == "RELA") {
      EXPECT_EQ(a.align, 8u);
    } else {
      EXPECT_EQ(a.align, b.align) << b.name;
    }
    // These sections have no bytes in the file, so their offset and size describe nothing that
    // could be compared.
    if (b.type == "NOBITS" || b.type == "NULL") continue;
    // The range has to lie inside the new file before memcmp reads from it.
    ASSERT_LE(a.offset + a.size, new_file.size());
    EXPECT_EQ(std::memcmp(&new_file[a.offset], &old_file[b.offset], b.size), 0)
        << b.name << ": contents keep their bytes and byte order";
  }
  // Symbols and relocations decode the same: their tables kept the file's order.
  EXPECT_EQ(Readelf("-s -W", copy), Readelf("-s -W", original));
  // Offsets may legitimately differ after a rewrite. "Relocation section '.rel.text' at offset
  // 0x1a4 contains 3 entries:" becomes "Relocation section '.rel.text' contains 3 entries:" on
  // both sides.
  auto without_offsets = [](std::string text) {
    return std::regex_replace(text, std::regex(" at offset 0x[0-9a-f]+"), "");
  };
  EXPECT_EQ(without_offsets(Readelf("-r -W", copy)), without_offsets(Readelf("-r -W", original)));
  const std::string header = Readelf("-h", copy);
  EXPECT_NE(header.find(GetParam().encoding == 2 ? "big endian" : "little endian"), std::string::npos);
  EXPECT_EQ(new_file[EI_DATA], GetParam().encoding);
  if (GetParam().executable) {
    const auto old_segments = Segments(original);
    const auto new_segments = Segments(copy);
    ASSERT_EQ(old_segments.size(), new_segments.size());
    for (std::size_t i = 0; i < old_segments.size(); ++i) {
      EXPECT_EQ(new_segments[i].vaddr, old_segments[i].vaddr);
      EXPECT_EQ(new_segments[i].offset, old_segments[i].offset) << "kept as the caller left it";
    }
  }
  ELF again(copy.c_str(), 1);
  // The comparison is with readelf's view of the copy, not of the original, since offsets and
  // alignments may have changed.
  ExpectSameAsReadelf(again, copy);
}

INSTANTIATE_TEST_SUITE_P(Programs, RealFile,
                         ::testing::Values(ProgramCase{"program_little.elf", 1, true},
                                           ProgramCase{"program_big.elf", 2, true},
                                           ProgramCase{"program_little.o", 1, false},
                                           ProgramCase{"program_big.o", 2, false}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "program_big.o" becomes "program_big_o".
                           std::string n = info.param.file;
                           for (char& c : n) if (c == '.') c = '_';
                           return n;
                         });

TEST(CreatedFile, ReadelfAcceptsWhatTheWriterMakes) {
  const std::string path = ScratchPath("created_for_readelf.abs");
  {
    ELF elf(path.c_str(), 3);
    Elf32_Ehdr* h = elf.NewEhdr(6);
    h->e_type = ET_EXEC;
    h->e_ident[EI_DATA] = ELFDATA2MSB;
    ELF_SECTION* text = elf.NewSection();
    text->SetName(".text");
    text->Header().sh_type = SHT_PROGBITS;
    text->Header().sh_flags = SectionFlags(".text");
    text->Header().sh_addr = 0x40;
    text->Header().sh_addralign = 16;
    std::memcpy(text->NewData()->Allocate(12), "twelve bytes", 12);
    ELF_SECTION* bss = elf.NewSection();
    bss->SetName(".bss");
    bss->Header().sh_type = SHT_NOBITS;
    bss->Header().sh_flags = SectionFlags(".bss");
    // This section gets no buffer, so its size is set straight in the header, and the writer has
    // to leave it alone.
    bss->Header().sh_size = 0x100;
    elf.Update(3);
  }
  const auto sections = Sections(path);
  // Section 0, .text, .shstrtab and .bss. Naming .text created the name table, which is why it
  // comes before .bss.
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[1].name, ".text");
  EXPECT_EQ(sections[1].addr, 0x40u);
  EXPECT_EQ(sections[1].size, 12u);
  // The file header takes 52 bytes and there are no program headers, so the alignment of 16 moves
  // the contents from 52 up to 64.
  EXPECT_EQ(sections[1].offset, 64u);
  EXPECT_EQ(sections[1].flags, "AX");
  EXPECT_EQ(sections[2].name, ".shstrtab");
  EXPECT_EQ(sections[3].name, ".bss");
  EXPECT_EQ(sections[3].type, "NOBITS");
  EXPECT_EQ(sections[3].size, 0x100u);
  EXPECT_NE(Readelf("-h", path).find("big endian"), std::string::npos);
}

}  // namespace
}  // namespace elf_test
