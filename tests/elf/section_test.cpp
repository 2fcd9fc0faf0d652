// Sections, names, string tables and section data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support.h"

namespace elf_test {
namespace {

// Gives .text, .data, .bss and .shstrtab the indices 1 to 4 behind section 0, and the tests below
// rely on that numbering. The .bss spec has no contents, so its size of 64 is passed separately as
// the last value. Encoding 1 stores fields little-endian, 2 big-endian.
Bytes FiveSections(int encoding = 1) {
  ImageBuilder b(encoding);
  b.Add(SectionSpec{".text", 1, {1, 2, 3, 4}, 0x1000, 4})
      .Add(SectionSpec{".data", 1, {5, 6}, 0x2000, 1})
      .Add(SectionSpec{".bss", 8, {}, 0x3000, 4, 64});
  return b.Build();  // sections: 0, .text, .data, .bss, .shstrtab
}

// The ELF is built directly in the caller's variable, since C++17 neither copies nor moves a
// returned temporary of the same type. The size is taken here, so a test that changes the length
// of an image does it before this call.
ELF Open(const Bytes& image) { return ELF(image.data(), static_cast<std::uint32_t>(image.size()), 1); }

TEST(Sections, WalkByIndexAndInOrder) {
  const Bytes image = FiveSections();
  ELF elf(image.data(), static_cast<std::uint32_t>(image.size()), 1);
  // Five counts section 0 and the name table that the builder appends to the three added sections.
  ASSERT_EQ(elf.GetEhdr(1)->e_shnum, 5);
  const char* expected[] = {"", ".text", ".data", ".bss", ".shstrtab"};
  for (std::uint32_t i = 0; i < 5; ++i) {
    ELF_SECTION* s = elf.GetSection(i);
    EXPECT_EQ(s->Index(), i);
    ASSERT_NE(s->GetName(), nullptr);
    EXPECT_STREQ(s->GetName(), expected[i]);
  }
  EXPECT_EQ(elf.GetSection(1)->Header().sh_addr, 0x1000u);
  // Valid indices are 0 to 4, so 5 checks the boundary exactly.
  const Caught beyond = Catch([&] { elf.GetSection(5); });
  EXPECT_EQ(beyond.cls, "ELF_ERROR_EXIST");
  EXPECT_EQ(beyond.text, "Elf error - section not exist");

  std::vector<std::uint32_t> walked;
  // Null starts the walk at section 1, and null comes back after section 4. Section 0 is not part
  // of the walk; the loop above reaches it through GetSection().
  for (ELF_SECTION* s = elf.NextSection(nullptr); s != nullptr; s = elf.NextSection(s)) {
    walked.push_back(s->Index());
  }
  EXPECT_EQ(walked, (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

// NextSection() is the first section call on the object, so it has to read the section table
// itself. The image is big-endian: on a little-endian host an unswapped sh_addr of 0x1000 would
// show up as 0x00100000.
TEST(Sections, WalkWorksFromNextSectionFirst) {
  const Bytes image = FiveSections(2);
  ELF elf = Open(image);
  ELF_SECTION* first = elf.NextSection(nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->GetName(), ".text");
  EXPECT_EQ(first->Header().sh_addr, 0x1000u);
  EXPECT_EQ(elf.GetSection(3)->Header().sh_size, 64u);
}

TEST(Sections, FileWithoutSectionTable) {
  Bytes image = FiveSections();
  // A zero e_shoff means that there is no section table, although e_shnum still says 5. The two
  // lookups report this with the same class but different texts.
  Put32(image, kEShoff, 0, 1);
  ELF elf = Open(image);
  const Caught get = Catch([&] { elf.GetSection(0); });
  EXPECT_EQ(get.cls, "ELF_ERROR_EXIST");
  EXPECT_EQ(get.text, "Elf error - no sections in file");
  const Caught next = Catch([&] { elf.NextSection(nullptr); });
  EXPECT_EQ(next.cls, "ELF_ERROR_EXIST");
  EXPECT_EQ(next.text, "Elf error - no sections to get");
}

// Only section 0 is left here and the walk skips it, so the very first NextSection() returns null.
// It does not throw, unlike for a file that has no section table at all.
TEST(Sections, OnlySectionZeroGivesNoNext) {
  ImageBuilder b;
  Bytes image = b.WithoutNameTable().Build();
  ELF elf = Open(image);
  EXPECT_EQ(elf.NextSection(nullptr), nullptr);
  EXPECT_EQ(elf.GetSection(0)->GetName(), nullptr);
}

TEST(Sections, WithoutNameTableEveryNameIsAbsent) {
  ImageBuilder b;
  b.Add(SectionSpec{".text", 1, {1}, 0, 1}).WithoutNameTable();
  Bytes image = b.Build();
  // The nonzero name offset shows that the null name of section 1 comes from the absent name table
  // and not from a zero sh_name.
  Put32(image, b.entry(1) + kShName, 1, 1);
  ELF elf = Open(image);
  EXPECT_EQ(elf.GetSection(0)->GetName(), nullptr);
  EXPECT_EQ(elf.GetSection(1)->GetName(), nullptr);
}

// Both objects are opened on the same bytes, so their sections agree in index and contents. The
// refusal therefore has to go by the owning object, not by comparing headers.
TEST(Sections, SectionsOfAnotherFileAreRefused) {
  const Bytes image = FiveSections();
  ELF a = Open(image);
  ELF b = Open(image);
  const Caught c = Catch([&] { a.NextSection(b.GetSection(1)); });
  EXPECT_EQ(c.cls, "ELF_ERROR_TYPE");
  EXPECT_EQ(c.text, "Elf error - elf does not own section");
  ELF_SECTION* s1 = a.GetSection(1);
  ELF_SECTION* s2 = a.GetSection(2);
  // Data is tied to its section in the same way: both sections belong to one file, and the call is
  // still refused.
  const Caught d = Catch([&] { s1->GetData(s2->GetData()); });
  EXPECT_EQ(d.cls, "ELF_ERROR_TYPE");
  EXPECT_EQ(d.text, "Elf error - section does not own data");
}

TEST(Strings, OffsetsAtAndBeyondTheEnd) {
  const Bytes image = FiveSections();
  ELF elf = Open(image);
  const std::uint32_t table = elf.GetEhdr(1)->e_shstrndx;
  const std::uint32_t size = elf.GetSection(table)->Header().sh_size;
  EXPECT_STREQ(elf.GetString(table, 1), ".text");
  // An offset need not be the start of a name. With ".text" at 1, offset 3 falls on its "e" and
  // gives the tail "ext".
  EXPECT_STREQ(elf.GetString(table, 3), "ext");
  // An offset equal to the table size gets past the range check and fails in the search for a data
  // buffer, while one byte more is rejected as an invalid offset. Callers see two different
  // classes, so moving the boundary by one changes behaviour.
  const Caught at_end = Catch([&] { elf.GetString(table, size); });
  EXPECT_EQ(at_end.cls, "ELF_ERROR_INTERNAL");
  EXPECT_EQ(at_end.text, "Elf internal error - no such data buffer");
  const Caught past = Catch([&] { elf.GetString(table, size + 1); });
  EXPECT_EQ(past.cls, "ELF_ERROR_EXIST");
  EXPECT_EQ(past.text, "Elf error - invalid offset in section SHT_STRTAB");
  // Section 1 is .text, so its type is refused even with the otherwise harmless offset 0.
  const Caught not_strtab = Catch([&] { elf.GetString(1, 0); });
  EXPECT_EQ(not_strtab.cls, "ELF_ERROR_TYPE");
  EXPECT_EQ(not_strtab.text, "Elf error - not STRTAB section");
}

// With one added section the name table is section 2. Cutting its sh_size by one leaves nine
// characters without their zero, so the library has to supply a terminator; otherwise strlen()
// would run on past the data.
TEST(Strings, UnterminatedLastTextEndsInsideTheLibrary) {
  ImageBuilder b;
  b.Add(SectionSpec{".text", 1, {1}, 0, 1});
  Bytes image = b.Build();
  // Drop the terminating zero of the last name (".shstrtab") from the table.
  const std::size_t table_entry = b.entry(2);
  Put32(image, table_entry + kShSize, Get32(image, table_entry + kShSize, 1) - 1, 1);
  ELF elf = Open(image);
  EXPECT_STREQ(elf.GetSection(2)->GetName(), ".shstrtab");
  EXPECT_EQ(std::strlen(elf.GetSection(2)->GetName()), 9u);
}

// One hostile change to a valid five-section image, and the error that the
// first section lookup must raise.
struct HostileCase {
  // Serves as the test name too, so it must be unique and hold only letters, digits and
  // underscores.
  const char* label;
  // A plain function pointer, so the table can use only lambdas without captures. The builder is
  // passed along because entry() tells where a section header lies in the image.
  void (*patch)(Bytes& image, const ImageBuilder& b);
  // The exact class as ClassOf() names it; a base class does not match.
  const char* cls;
  const char* text;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it, a parameter would be
// printed as the raw bytes of the struct.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.label; }

class HostileSections : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileSections, FirstLookupFailsCleanly) {
  ImageBuilder b;
  b.Add(SectionSpec{".text", 1, {1, 2, 3, 4}, 0x1000, 4})
      .Add(SectionSpec{".data", 1, {5, 6}, 0x2000, 1})
      .Add(SectionSpec{".bss", 8, {}, 0x3000, 4, 64});
  Bytes image = b.Build();
  // Patching works on the finished image and has to precede Open(), since table_cut_short changes
  // the length.
  GetParam().patch(image, b);
  ELF elf = Open(image);
  // The walk visits each section and name because the damage shows at different steps: a bad table
  // offset stops the section lookup, while a bad sh_name concerns a single section.
  const Caught c = Catch([&] {
    const std::uint32_t n = elf.GetEhdr(1)->e_shnum;
    for (std::uint32_t i = 0; i < n; ++i) elf.GetSection(i)->GetName();
  });
  ASSERT_TRUE(c.thrown);
  EXPECT_EQ(c.cls, GetParam().cls);
  EXPECT_EQ(c.text, GetParam().text);
  // A second walk gives the same answer rather than anything worse.
  const Caught again = Catch([&] {
    const std::uint32_t n = elf.GetEhdr(1)->e_shnum;
    for (std::uint32_t i = 0; i < n; ++i) elf.GetSection(i)->GetName();
  });
  EXPECT_EQ(again.text, GetParam().text);
}

// Index 1 is .text, 3 is .bss, 4 is .shstrtab, and 9 does not exist. Some values make a 32-bit sum
// wrap: 0xFFFFFFF0 plus the 200 bytes of five 40-byte headers gives 0xB8, which would pass for an
// end inside the file. The count 0xFEFF stays just below the reserved range and fails on the
// length instead, as 65279 headers need 2611160 bytes. table_cut_short depends on the section
// table being last in the image.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileSections,
    ::testing::Values(
        HostileCase{"shoff_past_end", [](Bytes& i, const ImageBuilder&) { Put32(i, kEShoff, 0xFFFFFFF0u, 1); },
                    "ELF_ERROR_FILE", "Elf error loading section header"},
        HostileCase{"shnum_past_end", [](Bytes& i, const ImageBuilder&) { Put16(i, kEShnum, 0xFEFF, 1); },
                    "ELF_ERROR_FILE", "Elf error loading section header"},
        HostileCase{"table_cut_short", [](Bytes& i, const ImageBuilder&) { i.resize(i.size() - 1); },
                    "ELF_ERROR_FILE", "Elf error loading section header"},
        HostileCase{"shstrndx_not_strtab", [](Bytes& i, const ImageBuilder&) { Put16(i, kEShstrndx, 1, 1); },
                    "ELF_ERROR_TYPE", "Elf error - not STRTAB section"},
        HostileCase{"shstrndx_no_section", [](Bytes& i, const ImageBuilder&) { Put16(i, kEShstrndx, 9, 1); },
                    "ELF_ERROR_EXIST", "Elf error - section not exist"},
        HostileCase{"shstrndx_is_nobits", [](Bytes& i, const ImageBuilder&) { Put16(i, kEShstrndx, 3, 1); },
                    "ELF_ERROR_TYPE", "Elf error - not STRTAB section"},
        HostileCase{"name_offset_past_table",
                    [](Bytes& i, const ImageBuilder& b) { Put32(i, b.entry(1) + kShName, 0x7FFFFFFF, 1); },
                    "ELF_ERROR_EXIST", "Elf error - invalid offset in section SHT_STRTAB"},
        HostileCase{"strtab_size_wraps",
                    [](Bytes& i, const ImageBuilder& b) { Put32(i, b.entry(4) + kShSize, 0xFFFFFFFFu, 1); },
                    "ELF_ERROR_FILE", "Elf error - error read file data"},
        HostileCase{"strtab_offset_wraps",
                    [](Bytes& i, const ImageBuilder& b) { Put32(i, b.entry(4) + kShOffset, 0xFFFFFFF0u, 1); },
                    "ELF_ERROR_FILE", "Elf error - error read file data"}),
    [](const auto& info) { return std::string(info.param.label); });

// The parameterized cases run as Table/HostileSections, so plain tests can share the name. Headers
// are read 40 bytes apart whatever e_shentsize says; a stride of 41 would look for section 2 at
// byte 82 of the table instead of 80.
TEST(HostileSections, EntrySizeIsNotConsulted) {
  for (std::uint16_t entsize : {0, 1, 39, 41, 0xFFFF}) {
    Bytes image = FiveSections();
    Put16(image, kEShentsize, entsize, 1);
    ELF elf = Open(image);
    EXPECT_STREQ(elf.GetSection(2)->GetName(), ".data") << entsize;
  }
}

TEST(HostileSections, ListSurvivesAFailedNameLookup) {
  Bytes image = FiveSections();
  Put16(image, kEShstrndx, 1, 1);
  ELF elf = Open(image);
  EXPECT_EQ(Catch([&] { elf.GetSection(2); }).text, "Elf error - not STRTAB section");
  // The call that just threw now succeeds, because the error concerned only the name table and the
  // section headers remain usable. Asking for the name fails again.
  ELF_SECTION* s = elf.GetSection(2);
  EXPECT_EQ(s->Header().sh_addr, 0x2000u);
  EXPECT_EQ(Catch([&] { s->GetName(); }).text, "Elf error - not STRTAB section");
}

// A count of 0xFF01 makes index 0xFF00 part of the table, so its refusal comes from the reserved
// range that starts there (SHN_LORESERVE) and not from the count. 0xFEFF is the last ordinary
// index.
TEST(HostileSections, IndicesAtAndAboveTheReservedRange) {
  ImageBuilder b;
  Bytes image = b.WithoutNameTable().Build();
  // Claim 0xFF01 entries and make the file long enough to hold them.
  Put16(image, kEShnum, 0xFF01, 1);
  // Each claimed header takes 40 bytes, 2611240 in all behind the table offset. The file must
  // really hold them, or the lookup would fail with a loading error first.
  image.resize(b.shoff() + 40u * 0xFF01, 0);
  ELF elf = Open(image);
  EXPECT_EQ(elf.GetSection(0xFEFF)->Index(), 0xFEFFu);
  const Caught c = Catch([&] { elf.GetSection(0xFF00); });
  EXPECT_EQ(c.cls, "ELF_ERROR_EXIST");
  EXPECT_EQ(c.text, "Elf error - request non-phisical section");
}

TEST(Data, ContentsByType) {
  ImageBuilder b(2);
  // One Elf32_Sym, written field by field in big-endian order. st_info and st_other are single
  // bytes and have no byte order.
  Bytes sym(16);
  Put32(sym, 0, 0x01020304, 2);  // st_name
  Put32(sym, 4, 0x8000, 2);      // st_value
  Put32(sym, 8, 0x10, 2);        // st_size
  sym[12] = 0x12;                // st_info
  sym[13] = 0;                   // st_other
  Put16(sym, 14, 0x0102, 2);     // st_shndx
  b.Add(SectionSpec{".symtab", SHT_SYMTAB, sym, 0, 4})
      .Add(SectionSpec{".text", SHT_PROGBITS, {1, 2, 3, 4, 5}, 0, 1})
      .Add(SectionSpec{".bss", SHT_NOBITS, {}, 0, 4, 0x40});
  Bytes image = b.Build();
  ELF elf = Open(image);

  ELF_DATA* symbols = elf.GetSection(1)->GetData();
  ASSERT_NE(symbols, nullptr);
  EXPECT_EQ(symbols->Type(), elf_type::kSym);
  // The section was added with 4 as its last value, yet the data reports 8, so the two must not be
  // taken for the same number.
  EXPECT_EQ(symbols->Alignment(), 8u);
  // The cast relies on the buffer holding the record in host byte order. Unswapped on a
  // little-endian host, st_name would read as 0x04030201.
  const auto* s = static_cast<const Elf32_Sym*>(symbols->Buffer());
  EXPECT_EQ(s->st_name, 0x01020304u);
  EXPECT_EQ(s->st_value, 0x8000u);
  EXPECT_EQ(s->st_size, 0x10u);
  EXPECT_EQ(s->st_info, 0x12);
  EXPECT_EQ(s->st_shndx, 0x0102);
  EXPECT_EQ(elf.GetSection(1)->GetData(symbols), nullptr);

  ELF_DATA* text = elf.GetSection(2)->GetData();
  EXPECT_EQ(text->Type(), elf_type::kByte);
  EXPECT_EQ(text->Alignment(), 1u);
  EXPECT_EQ(std::memcmp(text->Buffer(), "\x01\x02\x03\x04\x05", 5), 0) << "bytes keep their order";

  ELF_DATA* bss = elf.GetSection(3)->GetData();
  // A NOBITS section reports a size but has no buffer, so code that reads Size() bytes has to
  // check Buffer() first.
  EXPECT_EQ(bss->Buffer(), nullptr);
  EXPECT_EQ(bss->Size(), 0x40u);
  EXPECT_EQ(bss->Type(), elf_type::kByte);
  EXPECT_FALSE(bss->FileView());
}

TEST(Data, SectionZeroHasNone) {
  const Bytes image = FiveSections();
  ELF elf = Open(image);
  ELF_SECTION* zero = elf.GetSection(0);
  // Reading throws the base class ELF_ERROR itself, adding throws the derived ELF_ERROR_TYPE.
  // ClassOf() compares exact types, so swapping one for the other is noticed.
  const Caught get = Catch([&] { zero->GetData(); });
  EXPECT_EQ(get.cls, "ELF_ERROR");
  EXPECT_EQ(get.text, "Elf error - SHN_UNDEF section don't have data");
  const Caught add = Catch([&] { zero->NewData(); });
  EXPECT_EQ(add.cls, "ELF_ERROR_TYPE");
  EXPECT_EQ(add.text, "Elf error - SHN_UNDEF section can't have data");
}

TEST(Data, ContentsPastTheEndFailAndAreRetried) {
  ImageBuilder b;
  b.Add(SectionSpec{".text", 1, {1, 2, 3, 4}, 0, 1});
  Bytes image = b.Build();
  // Only the size in the header is wrong. GetSection() still succeeds, and the error appears when
  // the contents are asked for.
  Put32(image, b.entry(1) + kShSize, 0x7FFFFFFF, 1);
  ELF elf = Open(image);
  ELF_SECTION* s = elf.GetSection(1);
  // The second attempt checks that a failed read is not remembered as a section without data.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Caught c = Catch([&] { s->GetData(); });
    EXPECT_EQ(c.cls, "ELF_ERROR_FILE");
    EXPECT_EQ(c.text, "Elf error - error read file data");
  }
  // Header() gives write access to the stored header, so the next GetData() reads with the
  // corrected size, the four bytes that the image really holds.
  s->Header().sh_size = 4;
  ASSERT_NE(s->GetData(), nullptr);
  EXPECT_EQ(s->GetData()->Size(), 4u);
}

TEST(Data, NewDataComesAfterTheFileContents) {
  const Bytes image = FiveSections();
  ELF elf = Open(image);
  ELF_SECTION* text = elf.GetSection(1);
  // NewData() comes before the first GetData(), yet the file's contents must still lead the chain:
  // first, then added.
  ELF_DATA* added = text->NewData();
  ELF_DATA* first = text->GetData();
  ASSERT_NE(first, added);
  EXPECT_EQ(first->Size(), 4u);
  EXPECT_EQ(text->GetData(first), added);
  EXPECT_EQ(added->Buffer(), nullptr);
  EXPECT_EQ(added->Type(), 0u);
  EXPECT_EQ(added->Size(), 0u);
  EXPECT_EQ(added->Alignment(), 0u);
  EXPECT_EQ(added->Version(), 1u);
  EXPECT_FALSE(added->CallersMemory());
  // The array lies on the stack, so the library must never free it; CallersMemory() marks such
  // buffers.
  unsigned char mine[3] = {9, 9, 9};
  added->SetBuffer(mine, 3);
  EXPECT_TRUE(added->CallersMemory());
}

TEST(Names, CreateModeNamesBuildTheNameTable) {
  ELF elf(ScratchPath("names.abs").c_str(), 3);
  elf.NewEhdr(1);
  // The first NewSection() also creates section 0, hence index 1 and a count of 2.
  ELF_SECTION* text = elf.NewSection();
  EXPECT_EQ(text->Index(), 1u);
  EXPECT_EQ(elf.GetEhdr(1)->e_shnum, 2);
  EXPECT_TRUE(text->Changed());
  EXPECT_EQ(text->GetName(), nullptr);
  // Naming a section creates the name table when there is none. It becomes section 2, which raises
  // e_shnum to 3 and sets e_shstrndx.
  EXPECT_STREQ(text->SetName(".text"), ".text");

  const Elf32_Ehdr* h = elf.GetEhdr(1);
  EXPECT_EQ(h->e_shnum, 3);
  EXPECT_EQ(h->e_shstrndx, 2);
  ELF_SECTION* table = elf.GetSection(2);
  EXPECT_EQ(table->Header().sh_type, static_cast<std::uint32_t>(SHT_STRTAB));
  EXPECT_EQ(table->Header().sh_addralign, 1u);
  struct Expected {
    std::uint32_t offset;
    std::string text;
  };
  // Offsets are running sums of the block sizes: 1 for the leading zero, then 10 for ".shstrtab"
  // with its zero, so ".text" starts at 11. Explicit lengths keep the zeros in the strings.
  const Expected buffers[] = {{0, std::string(1, '\0')}, {1, std::string(".shstrtab\0", 10)},
                              {11, std::string(".text\0", 6)}};
  ELF_DATA* d = table->GetData();
  for (const Expected& e : buffers) {
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Offset(), e.offset);
    EXPECT_EQ(std::string(static_cast<const char*>(d->Buffer()), d->Size()), e.text);
    EXPECT_EQ(d->Type(), elf_type::kByte);
    d = table->GetData(d);
  }
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(text->Header().sh_name, 11u);
  EXPECT_EQ(table->Header().sh_name, 1u);
  // The table consists of three data blocks, so GetString() has to find the one that covers offset
  // 11.
  EXPECT_STREQ(elf.GetString(2, 11), ".text");

  const Caught twice = Catch([&] { text->SetName(".data"); });
  EXPECT_EQ(twice.cls, "ELF_ERROR_EXIST");
  EXPECT_EQ(twice.text, "Elf error - name of section already exist");
  const Caught zero = Catch([&] { elf.GetSection(0)->SetName(".zero"); });
  EXPECT_EQ(zero.cls, "ELF_ERROR_TYPE");
  EXPECT_EQ(zero.text, "Elf error - SHN_UNDEF section can't have name");
  // SetName() has already made the table, and a second one is refused.
  const Caught strtab = Catch([&] { elf.NewStrtab(); });
  EXPECT_EQ(strtab.cls, "ELF_ERROR_EXIST");
  EXPECT_EQ(strtab.text, "Elf error - section \".shstrtab\" already exist");
}

// A name read from the file blocks SetName() just as one set earlier does.
TEST(Names, NameInTheFileCountsAsExisting) {
  const Bytes image = FiveSections();
  ELF elf = Open(image);
  EXPECT_EQ(Catch([&] { elf.GetSection(1)->SetName(".other"); }).text,
            "Elf error - name of section already exist");
}

TEST(Names, SetNameLaysOutWithoutWriting) {
  const Bytes image = FiveSections();
  const std::string path = ScratchPath("setname.abs");
  WriteFile(path, image);
  ELF elf(path.c_str(), 2);
  // Copied as a value, because SetName() changes the header in place or replaces it.
  const std::uint32_t before = elf.GetEhdr(1)->e_shoff;
  ELF_SECTION* added = elf.NewSection();
  added->Header().sh_type = SHT_PROGBITS;
  added->SetName(".added_with_a_long_name");
  EXPECT_NE(elf.GetEhdr(1)->e_shoff, before);
  EXPECT_STREQ(elf.GetString(elf.GetEhdr(1)->e_shstrndx, added->Header().sh_name), ".added_with_a_long_name");
  // The object is still open here, so this shows only that SetName() writes nothing, not what
  // closing does.
  EXPECT_EQ(ReadFile(path), image);
}

struct FlagsCase {
  const char* name;
  std::uint32_t flags;
};

class Flags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(Flags, StandardNames) { EXPECT_EQ(SectionFlags(GetParam().name), GetParam().flags) << GetParam().name; }

// The flags are the ELF bits write 1, allocate 2 and execute 4, so 6 is allocated code and 3 is
// writable data. Names starting with ".text" count as code, as ".textual" shows, while ".tex" and
// "text" fall back to 2. No name generator is given, since names with dots are not valid test
// names.
INSTANTIATE_TEST_SUITE_P(
    Table, Flags,
    ::testing::Values(FlagsCase{".text", 6}, FlagsCase{".init", 6}, FlagsCase{".fini", 6},
                      FlagsCase{".textual", 6}, FlagsCase{".text.start", 6}, FlagsCase{".bss", 3},
                      FlagsCase{".common", 3}, FlagsCase{".data", 3}, FlagsCase{".data1", 3},
                      FlagsCase{".heap", 3}, FlagsCase{".stack", 3}, FlagsCase{"text", 2},
                      FlagsCase{".rodata", 2}, FlagsCase{".tex", 2}, FlagsCase{"", 2}));

// Each character is added after shifting the hash left by four bits. For "main" this runs 0x6D,
// 0x731, 0x7379, 0x737FE. The longest name is the one here that reaches the folding of the top
// four bits; "printf" ends just before it.
TEST(Hash, SystemVValues) {
  EXPECT_EQ(Hash(""), 0u);
  EXPECT_EQ(Hash("a"), 0x61u);
  EXPECT_EQ(Hash("printf"), 0x077905A6u);
  EXPECT_EQ(Hash("main"), 0x000737FEu);
  EXPECT_EQ(Hash(".rpc_services.bss"), 0x0F6D43C3u);
}

}  // namespace
}  // namespace elf_test
