// The writer: layout figures, written bytes, and update of existing files.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "support.h"

namespace elf_test {
namespace {

// The tests build or open an ELF object, change headers and buffers through the pointers it hands
// out, and call Update, where 0 only computes the layout and 3 also writes it. Both return the
// image size: file header, program headers, section contents with their alignment gaps, then the
// section header table. CreateMode shares one new file per test, while the update and read tests
// start from the image made by UpdateFixture. Results are checked in the live object, in the raw
// bytes and by opening the image again.
struct LayoutCase {
  const char* label;
  bool with_section;
  std::uint32_t sh_addralign;
  // 0 leaves the writer's default fill in place. Only the low byte of a value counts: 0x1FF fills
  // gaps with 0xFF.
  int fill;
  std::uint32_t size;        // Update's result and the file size
  std::uint32_t sh_offset;   // of section 1
  std::uint32_t e_shoff;
  std::uint8_t gap_byte;     // bytes from 52 up to sh_offset
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.label; }

class CreateLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CreateLayout, FiguresAndBytes) {
  const LayoutCase& c = GetParam();
  const std::string path = ScratchPath(std::string("layout_") + c.label + ".abs");
  {
    ELF elf(path.c_str(), 3);
    elf.NewEhdr(1);
    if (c.fill != 0) elf.SetFill(c.fill);
    if (c.with_section) {
      ELF_SECTION* s = elf.NewSection();
      s->Header().sh_type = SHT_PROGBITS;
      s->Header().sh_addralign = c.sh_addralign;
      ELF_DATA* d = s->NewData();
      std::memcpy(d->Allocate(6), "abcdef", 6);
      d->SetType(elf_type::kByte);
      // The layout must give the same result when repeated, since Update(3) below computes it
      // again on the same object.
      EXPECT_EQ(elf.Update(0), c.size) << "lay-out alone gives the same size";
    }
    EXPECT_EQ(elf.Update(3), c.size);
    const Elf32_Ehdr* h = elf.GetEhdr(1);
    EXPECT_EQ(h->e_shoff, c.e_shoff);
    if (c.with_section) {
      EXPECT_EQ(elf.GetSection(1)->Header().sh_offset, c.sh_offset);
      EXPECT_EQ(elf.GetSection(1)->Header().sh_size, 6u);
      // A successful write clears the changed mark.
      EXPECT_FALSE(elf.GetSection(1)->Changed());
    }
  }
  const Bytes file = ReadFile(path);
  ASSERT_EQ(file.size(), c.size);
  EXPECT_EQ(file[EI_DATA], 1);
  EXPECT_EQ(Get32(file, kEPhoff, 1), 0u);
  EXPECT_EQ(Get32(file, kEShoff, 1), c.e_shoff);
  EXPECT_EQ(Get16(file, kEShentsize, 1), 40);
  // The first added section brings section 0 with it, hence 2. With no section there is no table
  // at all, and e_shoff just equals the end of the file header.
  EXPECT_EQ(Get16(file, kEShnum, 1), c.with_section ? 2 : 0);
  if (!c.with_section) return;
  for (std::uint32_t i = 52; i < c.sh_offset; ++i) EXPECT_EQ(file[i], c.gap_byte) << i;
  EXPECT_EQ(std::memcmp(&file[c.sh_offset], "abcdef", 6), 0);
  for (std::uint32_t i = 0; i < 40; ++i) EXPECT_EQ(file[c.e_shoff + i], 0) << "section 0 entry";
  // Entry 1 follows the 40 bytes of the section 0 entry.
  EXPECT_EQ(Get32(file, c.e_shoff + 40 + kShOffset, 1), c.sh_offset);
  EXPECT_EQ(Get32(file, c.e_shoff + 40 + kShSize, 1), 6u);
  EXPECT_EQ(Get32(file, c.e_shoff + 40 + kShAddralign, 1), c.sh_addralign);
}

// With alignment 4 the contents start at 52 and end at 58, where the table follows without any
// alignment of its own: 58 + 2 * 40 = 138. With alignment 16 they start at 64, the table at 70,
// and the size is 150.
INSTANTIATE_TEST_SUITE_P(
    Table, CreateLayout,
    ::testing::Values(LayoutCase{"header_only", false, 0, 0, 52, 0, 52, 0},
                      LayoutCase{"align_4", true, 4, 0, 138, 52, 58, 0},
                      LayoutCase{"align_16", true, 16, 0, 150, 64, 70, 0},
                      LayoutCase{"align_16_fill_ff", true, 16, 0x1FF, 150, 64, 70, 0xFF}),
    [](const auto& info) { return std::string(info.param.label); });

class CreateMode : public ::testing::Test {
 protected:
  // The file is named after the running test, so the tests of this fixture do not write over each
  // other.
  CreateMode() : path_(ScratchPath(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".abs")),
             elf_(path_.c_str(), 3) {
    elf_.NewEhdr(1);
  }
  ELF_SECTION* Section(std::uint32_t type, std::uint32_t align, std::uint32_t size, unsigned data_type = 3) {
    ELF_SECTION* s = elf_.NewSection();
    s->Header().sh_type = type;
    s->Header().sh_addralign = align;
    ELF_DATA* d = s->NewData();
    d->SetType(data_type);
    // A NOBITS buffer has a size but no memory; other types get memory of the requested size.
    if (type == SHT_NOBITS) {
      d->SetSize(size);
    } else {
      d->Allocate(size);
    }
    return s;
  }
  // Must stay declared before elf_, because members are initialised in declaration order and elf_
  // is opened with this path.
  std::string path_;
  ELF elf_;
};

TEST_F(CreateMode, RelocationAndSymbolTablesGetTheirEntrySizes) {
  struct Case {
    std::uint32_t type;
    unsigned data_type;
    std::uint32_t entsize;
  };
  for (const Case& c : {Case{SHT_SYMTAB, elf_type::kSym, 16}, Case{SHT_RELA, elf_type::kRela, 12},
                        Case{SHT_REL, elf_type::kRel, 8}}) {
    ELF_SECTION* s = Section(c.type, 16, 2 * c.entsize, c.data_type);
    // A wrong entry size on purpose, to show that the layout replaces it and does not just fill in
    // a missing one.
    s->Header().sh_entsize = 99;
    elf_.Update(0);
    EXPECT_EQ(s->Header().sh_entsize, c.entsize);
    EXPECT_EQ(s->Header().sh_addralign, 8u) << "replaces a larger alignment too";
    EXPECT_EQ(s->Header().sh_offset % 8, 0u);
  }
}

TEST_F(CreateMode, NobitsTakesOnlyItsAlignmentGap) {
  ELF_SECTION* a = Section(SHT_PROGBITS, 1, 3);
  ELF_SECTION* bss = Section(SHT_NOBITS, 8, 100);
  bss->NewData()->SetType(elf_type::kWord1);
  // GetData() gives the first buffer, and GetData(previous) the one after it.
  bss->GetData(bss->GetData())->SetSize(8);
  ELF_SECTION* c = Section(SHT_PROGBITS, 1, 5);
  // The first section ends at 55 and .bss is aligned to 56, but its 108 bytes take no room in the
  // file. The next section therefore starts at 56 too and ends at 61, and four table entries bring
  // the size to 221.
  const std::uint32_t size = elf_.Update(3);
  EXPECT_EQ(a->Header().sh_offset, 52u);
  EXPECT_EQ(bss->Header().sh_offset, 56u);
  EXPECT_EQ(bss->Header().sh_size, 108u) << "its buffers' total";
  ELF_DATA* second = bss->GetData(bss->GetData());
  EXPECT_EQ(second->Offset(), 100u);
  EXPECT_EQ(second->Alignment(), 4u) << "at least the record size";
  EXPECT_EQ(c->Header().sh_offset, 56u);
  EXPECT_EQ(size, 56u + 5 + 4 * 40);
  EXPECT_EQ(ReadFile(path_).size(), size);
}

TEST_F(CreateMode, NobitsBufferWithoutTypeIsRefused) {
  ELF_SECTION* bss = elf_.NewSection();
  bss->Header().sh_type = SHT_NOBITS;
  bss->NewData()->SetSize(4);
  // The layout needs the record size to align a buffer, so even contents that take no file space
  // must have a type, and Update(0) already fails.
  EXPECT_EQ(Catch([&] { elf_.Update(0); }).text, "Elf error - unknown type in ELF::ToM");
}

TEST_F(CreateMode, UntypedSectionIsNotWritten) {
  ELF_SECTION* untyped = Section(SHT_NULL, 4, 32);
  ELF_SECTION* text = Section(SHT_PROGBITS, 4, 4);
  // The 32 bytes of the untyped section are left out, but it keeps its header entry: 52 + 4 + 3 *
  // 40 = 176.
  EXPECT_EQ(elf_.Update(3), 52u + 4 + 3 * 40);
  EXPECT_EQ(untyped->Header().sh_size, 0u);
  EXPECT_EQ(text->Header().sh_offset, 52u);
}

TEST_F(CreateMode, BufferWithoutMemoryIsRefused) {
  ELF_SECTION* text = Section(SHT_PROGBITS, 4, 4);
  // A second buffer without memory, next to a good one, is enough to make the whole update fail.
  text->NewData();
  const Caught c = Catch([&] { elf_.Update(3); });
  EXPECT_EQ(c.cls, "ELF_ERROR_TYPE");
  EXPECT_EQ(c.text, "Elf error - null xlate dest buffer");
}

TEST_F(CreateMode, HeaderChecks) {
  // This points at the header inside elf_, so the edits below take effect in the next Update.
  Elf32_Ehdr* h = elf_.GetEhdr(1);
  struct Case {
    int index;
    std::uint8_t value;
    const char* text;
  };
  for (const Case& c : {Case{EI_CLASS, 2, "Elf error - unimplemented class 64 bit"},
                        Case{EI_CLASS, 0, "Elf error - unknown class"},
                        Case{EI_VERSION, 2, "Elf error - unknown version"}}) {
    const std::uint8_t saved = h->e_ident[c.index];
    h->e_ident[c.index] = c.value;
    const Caught caught = Catch([&] { elf_.Update(0); });
    EXPECT_EQ(caught.cls, "ELF_ERROR_TYPE");
    EXPECT_EQ(caught.text, c.text);
    // The good value goes back before the next case, so each update sees one bad field only.
    h->e_ident[c.index] = saved;
  }
  // Zero means not set for these two bytes, and Update fills in 1 for both. e_ehsize is always
  // overwritten, even when it holds another value.
  h->e_ident[EI_VERSION] = 0;
  h->e_ident[EI_DATA] = 0;
  h->e_ehsize = 7;
  elf_.Update(0);
  EXPECT_EQ(h->e_ident[EI_VERSION], 1);
  EXPECT_EQ(h->e_ident[EI_DATA], 1);
  EXPECT_EQ(h->e_ehsize, 52);
  const Caught command = Catch([&] { elf_.Update(1); });
  EXPECT_EQ(command.cls, "ELF_ERROR_UNKNOWN");
  EXPECT_EQ(command.text, "Elf error - unknown file Update command");
}

TEST(CreateErrors, NoHeaderAndUnwritablePath) {
  ELF no_header(ScratchPath("no_header.abs").c_str(), 3);
  const Caught c = Catch([&] { no_header.Update(3); });
  EXPECT_EQ(c.cls, "ELF_ERROR_EHDR");
  EXPECT_EQ(c.text, "Elf error - elf header not exist");

  const std::string bad = ScratchPath("no_such_dir/file.abs");
  // Opening for creation does not report the missing directory; the error comes only when
  // Update(3) has to write.
  ELF unwritable(bad.c_str(), 3);
  unwritable.NewEhdr(1);
  const Caught w = Catch([&] { unwritable.Update(3); });
  EXPECT_EQ(w.cls, "ELF_ERROR_FILE");
  EXPECT_EQ(w.text, "Elf file " + bad + " error");
}

TEST(CreateEndToEnd, WrittenFileReadsBack) {
  const std::string path = ScratchPath("end_to_end.abs");
  {
    ELF elf(path.c_str(), 3);
    Elf32_Ehdr* h = elf.NewEhdr(4);
    h->e_type = ET_EXEC;
    h->e_entry = 0x100;
    h->e_ident[EI_DATA] = ELFDATA2MSB;
    Elf32_Phdr* p = elf.NewPhdr(1);
    p->p_type = PT_LOAD;
    p->p_vaddr = p->p_paddr = 0x100;
    ELF_SECTION* text = elf.NewSection();
    text->SetName(".text");
    text->Header().sh_type = SHT_PROGBITS;
    text->Header().sh_flags = SectionFlags(".text");
    text->Header().sh_addr = 0x100;
    text->Header().sh_addralign = 4;
    ELF_DATA* code = text->NewData();
    std::memcpy(code->Allocate(8), "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    ELF_SECTION* symtab = elf.NewSection();
    symtab->SetName(".symtab");
    symtab->Header().sh_type = SHT_SYMTAB;
    ELF_DATA* syms = symtab->NewData();
    Elf32_Sym records[2] = {};
    records[1].st_value = 0x104;
    records[1].st_shndx = 1;
    // The section uses the caller's array itself, so the array must still exist at each Update
    // that writes it.
    syms->SetBuffer(records, sizeof records);
    syms->SetType(elf_type::kSym);
    // The first update is what determines the section's offset. The program header is filled from
    // it by hand, and the second update writes it out; the size stays
    const std::uint32_t size = elf.Update(3);
    p->p_offset = text->Header().sh_offset;
    p->p_filesz = p->p_memsz = 8;
    // Filling in program header fields does not change the layout, so the second update returns
    // the same size.
    EXPECT_EQ(elf.Update(3), size);
    EXPECT_EQ(records[1].st_value, 0x104u) << "caller's memory back in memory view";
  }
  const Bytes file = ReadFile(path);
  EXPECT_EQ(Get32(file, kEPhoff, 2), 52u);
  // Section 0, .text, .shstrtab and .symtab.
  EXPECT_EQ(Get16(file, kEShnum, 2), 4);
  ELF elf(path.c_str(), 1);
  const Elf32_Ehdr* h = elf.GetEhdr(1);
  EXPECT_EQ(h->e_entry, 0x100u);
  // The argument given to NewEhdr ends up in e_flags. The machine number checked next was not set
  // by the test either, so it comes from NewEhdr.
  EXPECT_EQ(h->e_flags, 4u);
  EXPECT_EQ(h->e_machine, 0xFA32);
  // The first name made the name table, so it sits between the two.
  EXPECT_STREQ(elf.GetSection(1)->GetName(), ".text");
  EXPECT_STREQ(elf.GetSection(2)->GetName(), ".shstrtab");
  EXPECT_STREQ(elf.GetSection(3)->GetName(), ".symtab");
  // SHF_ALLOC (2) plus SHF_EXECINSTR (4), chosen by SectionFlags from the name.
  EXPECT_EQ(elf.GetSection(1)->Header().sh_flags, 6u);
  const auto* sym = static_cast<const Elf32_Sym*>(elf.GetSection(3)->GetData()->Buffer());
  EXPECT_EQ(sym[1].st_value, 0x104u);
  EXPECT_EQ(sym[1].st_shndx, 1);
  std::uint8_t loaded[8];
  elf.LoadSegment(&elf.GetPhdr()[0], loaded, true);
  // The last of the eight bytes, so the p_offset and p_filesz set by hand cover the whole section.
  EXPECT_EQ(loaded[7], 8);
}

// A small big-endian image with one segment and tables of words, halfwords and bytes, so a table
// left in the wrong order would show. The segment offset 0x54 is 84, the 52-byte file header plus
// one 32-byte program header, which is where .text begins.
Bytes UpdateFixture() {
  ImageBuilder b(2);
  Bytes sym(32);
  // The second 16-byte symbol record, with the value at offset 4 and the section index at offset
  // 14; the first stays all zero.
  Put32(sym, 16 + 4, 0x8004, 2);
  Put16(sym, 16 + 14, 1, 2);
  Bytes rel(8);
  Put32(rel, 0, 0x10, 2);
  // In ELF32 the symbol index is the value shifted right by 8 and the type is the low byte, so
  // 0x102 means symbol 1 and type 2.
  Put32(rel, 4, 0x102, 2);
  b.Add(SectionSpec{".text", SHT_PROGBITS, {1, 2, 3, 4, 5, 6, 7, 8}, 0x8000, 4})
      .Add(SectionSpec{".bss", SHT_NOBITS, {}, 0x9000, 4, 16})
      .Add(SectionSpec{".symtab", SHT_SYMTAB, sym, 0, 8, 0, 16})
      .Add(SectionSpec{".rel.text", SHT_REL, rel, 0, 8, 0, 8})
      .Add(SegmentSpec{PT_LOAD, 0x54, 0x8000, 0x8000, 8, 24, 7, 4});
  return b.Build();
}

TEST(UpdateMode, BigEndianRewriteKeepsEveryTable) {
  const Bytes original = UpdateFixture();
  const std::string path = ScratchPath("update_be.abs");
  WriteFile(path, original);
  std::uint32_t size = 0;
  {
    ELF elf(path.c_str(), 2);
    size = elf.Update(3);
    const auto* s = static_cast<const Elf32_Sym*>(elf.GetSection(3)->GetData()->Buffer());
    // Writing needs the buffers in file order, so this reads a symbol after the update to see that
    // they were turned back.
    EXPECT_EQ(s[1].st_value, 0x8004u) << "buffers are in memory view again";
  }
  const Bytes rewritten = ReadFile(path);
  // The builder already lays out like the writer, so the image comes back
  // byte for byte, in big-endian order throughout.
  EXPECT_EQ(size, original.size());
  EXPECT_EQ(rewritten, original);
}

TEST(UpdateMode, ChangesAreWrittenAndTheFileShrinks) {
  Bytes original = UpdateFixture();
  original.resize(original.size() + 100, 0xAB);  // trailing bytes go away
  const std::string path = ScratchPath("update_change.abs");
  WriteFile(path, original);
  {
    ELF elf(path.c_str(), 2);
    // Editing the header through the reference is enough; no separate call marks the section as
    // changed.
    elf.GetSection(1)->Header().sh_addr = 0x8800;
    // The file is cut to the size of the new image, so the 100 extra bytes are gone.
    EXPECT_EQ(elf.Update(3), original.size() - 100);
  }
  ELF elf(path.c_str(), 1);
  EXPECT_EQ(elf.GetSection(1)->Header().sh_addr, 0x8800u);
  EXPECT_EQ(elf.GetPhdr()[0].p_offset, 0x54u) << "program headers are kept as they are";
  EXPECT_EQ(ReadFile(path).size(), original.size() - 100);
}

TEST(UpdateMode, AddedSectionIsWritten) {
  const std::string path = ScratchPath("update_add.abs");
  WriteFile(path, UpdateFixture());
  {
    ELF elf(path.c_str(), 2);
    ELF_SECTION* s = elf.NewSection();
    s->Header().sh_type = SHT_PROGBITS;
    ELF_DATA* d = s->NewData();
    std::memcpy(d->Allocate(3), "xyz", 3);
    // The name goes into the table the file already has. Names read from the file must still
    // resolve afterwards, which the check of .symtab below covers.
    s->SetName(".added");
    EXPECT_EQ(s->GetData(), d) << "a new section has no contents in the file";
    elf.Update(3);
  }
  ELF elf(path.c_str(), 1);
  // The fixture's sections end at index 5 with the name table, so the added one is 6.
  ELF_SECTION* s = elf.GetSection(6);
  EXPECT_STREQ(s->GetName(), ".added");
  EXPECT_EQ(std::memcmp(s->GetData()->Buffer(), "xyz", 3), 0);
  EXPECT_STREQ(elf.GetSection(3)->GetName(), ".symtab");
}

TEST(ReadMode, LayOutOnlyAndNoWrite) {
  const Bytes original = UpdateFixture();
  ELF elf(original.data(), static_cast<std::uint32_t>(original.size()), 1);
  const Caught c = Catch([&] { elf.Update(3); });
  EXPECT_EQ(c.cls, "ELF_ERROR_TYPE");
  EXPECT_EQ(c.text, "Elf error - attempt write read only file");
  // The refused write leaves the object usable, and the layout alone is allowed in read mode.
  EXPECT_EQ(elf.Update(0), original.size());
  EXPECT_EQ(elf.GetEhdr(1)->e_phoff, 52u);
}

TEST(ReadMode, DeclaredSectionsWithoutTableCannotBeLaidOut) {
  Bytes image = UpdateFixture();
  // Clears the table offset but leaves the section count. Opening such an image still works; the
  // layout fails because it needs the headers.
  Put32(image, kEShoff, 0, 2);
  ELF elf(image.data(), static_cast<std::uint32_t>(image.size()), 1);
  EXPECT_EQ(Catch([&] { elf.Update(0); }).text, "Elf error - no sections to get");
}

TEST(ReadMode, ImageBeyond32BitsIsRefused) {
  Bytes image = UpdateFixture();
  ELF elf(image.data(), static_cast<std::uint32_t>(image.size()), 1);
  // Two alignments of 2 GiB would put the second section at 4 GiB.
  elf.GetSection(1)->Header().sh_addralign = 0x80000000u;
  // As a symbol table this section would have its alignment set back to 8, so its type is changed
  // to let the large value count. Section 1 then starts at 0x80000000, and the next multiple after
  // its 8 bytes is 0x100000000, which no longer fits in 32 bits.
  elf.GetSection(3)->Header().sh_type = SHT_PROGBITS;
  elf.GetSection(3)->Header().sh_addralign = 0x80000000u;
  const Caught c = Catch([&] { elf.Update(0); });
  EXPECT_EQ(c.cls, "ELF_ERROR_TYPE");
  EXPECT_EQ(c.text, "Elf error - file image exceeds 4 GiB");
}

TEST(CreateErrors, SectionCountStopsBeforeItWraps) {
  ELF elf(ScratchPath("many_sections.abs").c_str(), 3);
  elf.NewEhdr(1);
  while (elf.GetEhdr(1)->e_shnum < 0xFFFF) elf.NewSection();
  // e_shnum has 16 bits, so one more section after 65535 would turn the count into 0. The refused
  // call must leave the count as it was.
  const Caught c = Catch([&] { elf.NewSection(); });
  EXPECT_EQ(c.cls, "ELF_ERROR_EXIST");
  EXPECT_EQ(c.text, "Elf error - too many sections");
  EXPECT_EQ(elf.GetEhdr(1)->e_shnum, 0xFFFF);
}

TEST(AttachedStream, ImageIsWrittenAtTheBaseOffset) {
  const Bytes original = UpdateFixture();
  const std::string prefix(16, 'p');
  const std::string suffix(64, 's');
  std::stringstream stream(prefix + std::string(original.begin(), original.end()) + suffix,
                           std::ios::in | std::ios::out | std::ios::binary);
  {
    // The image begins 16 bytes into the stream, right after the prefix. The stream is declared
    // outside this block, so it outlives the ELF object that uses it.
    ELF elf(&stream, "attached", 16, 2);
    elf.GetSection(1)->Header().sh_addr = 0x1234;
    EXPECT_EQ(elf.Update(3), original.size());
  }
  const std::string out = stream.str();
  EXPECT_EQ(out.substr(0, 16), prefix);
  // A file opened by path is cut to the image size, but a stream keeps what follows the image.
  EXPECT_EQ(out.substr(16 + original.size()), suffix) << "bytes beyond the image stay";
  // Offsets in the headers count from the start of the image and not of the stream, so the part
  // cut out here opens on its own.
  const Bytes image(out.begin() + 16, out.begin() + 16 + static_cast<std::ptrdiff_t>(original.size()));
  ELF elf(image.data(), static_cast<std::uint32_t>(image.size()), 1);
  EXPECT_EQ(elf.GetSection(1)->Header().sh_addr, 0x1234u);
}

}  // namespace
}  // namespace elf_test
