// Program header table and segment loading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "support.h"

namespace elf_test {
namespace {

// One section of 16 bytes 0x10..0x1F at a known offset and one segment over it.
struct SegmentImage {
  Bytes image;
  // File offset of the first content byte, 0x10.
  std::uint32_t data_offset;
};

// Byte i holds 0x10 + i, so a loaded value tells which offset it came from. The offset is filled
// in after Build() has laid out the image.
SegmentImage WithSegment(int encoding, SegmentSpec segment) {
  ImageBuilder b(encoding);
  Bytes contents(16);
  for (int i = 0; i < 16; ++i) contents[i] = static_cast<std::uint8_t>(0x10 + i);
  b.Add(SectionSpec{".text", 1, contents, 0x8000, 4}).Add(segment);
  SegmentImage s{b.Build(), 0};
  s.data_offset = b.section_offset(1);
  return s;
}

TEST(Phdr, BigEndianTableInHostOrder) {
  SegmentSpec p{1, 0, 0x8000, 0x2000, 16, 32, 5, 4};
  ImageBuilder b(2);
  // The offset 0x11223344 lies far outside the image, which is fine because GetPhdr() reads the
  // table and not the segments. Read in the wrong byte order it would be 0x44332211.
  b.Add(p).Add(SegmentSpec{2, 0x11223344, 1, 2, 3, 4, 6, 8});
  const Bytes image = b.Build();
  ELF elf(image.data(), static_cast<std::uint32_t>(image.size()), 1);
  ASSERT_EQ(elf.GetEhdr(1)->e_phnum, 2);
  const Elf32_Phdr* t = elf.GetPhdr();
  EXPECT_EQ(t[0].p_type, 1u);
  EXPECT_EQ(t[0].p_vaddr, 0x8000u);
  EXPECT_EQ(t[0].p_paddr, 0x2000u);
  EXPECT_EQ(t[0].p_filesz, 16u);
  EXPECT_EQ(t[0].p_memsz, 32u);
  EXPECT_EQ(t[0].p_align, 4u);
  EXPECT_EQ(t[1].p_offset, 0x11223344u);
  EXPECT_EQ(t[1].p_flags, 6u);
  // A repeated call returns the same pointer, so the table is kept and not read anew.
  EXPECT_EQ(elf.GetPhdr(), t);
}

// One image is patched step by step: no table, then a table with no records, then one that claims
// too many. Only the middle case succeeds, and it returns a non-null pointer that must not be read
// through.
TEST(Phdr, MissingEmptyAndUnreadableTables) {
  ImageBuilder b;
  Bytes image = b.WithoutNameTable().Build();
  ELF none(image.data(), static_cast<std::uint32_t>(image.size()), 1);
  const Caught c = Catch([&] { none.GetPhdr(); });
  EXPECT_EQ(c.cls, "ELF_ERROR_EXIST");
  EXPECT_EQ(c.text, "Elf error program header table not exist");

  // 52 is the size of the ELF header, so the empty table starts right behind it.
  Put32(image, kEPhoff, 52, 1);
  ELF empty(image.data(), static_cast<std::uint32_t>(image.size()), 1);
  EXPECT_NE(empty.GetPhdr(), nullptr);

  Put16(image, kEPhnum, 0xFFFF, 1);
  const std::string path = ScratchPath("phdr_past_end.abs");
  WriteFile(path, image);
  ELF hostile(path.c_str(), 1);
  const Caught past = Catch([&] { hostile.GetPhdr(); });
  EXPECT_EQ(past.cls, "ELF_ERROR_FILE");
  // The path follows the text without a space. An image in memory has no path, so there the
  // message ends after "file".
  EXPECT_EQ(past.text, "Elf error reading file" + path);
  ELF from_memory(image.data(), static_cast<std::uint32_t>(image.size()), 1);
  EXPECT_EQ(Catch([&] { from_memory.GetPhdr(); }).text, "Elf error reading file");
}

struct EntsizeCase {
  std::uint16_t entsize;
  std::uint32_t second_type;  // of the second record as read
};

class PhdrEntsize : public ::testing::TestWithParam<EntsizeCase> {};

// Never more than 32 bytes per record are read; records lie 32 bytes apart.
TEST_P(PhdrEntsize, ReadsAtMostTheTable) {
  ImageBuilder b;
  b.Add(SegmentSpec{1, 0, 0, 0, 0, 0, 0, 0}).Add(SegmentSpec{6, 0, 0, 0, 0, 0, 0, 0});
  Bytes image = b.Build();
  Put16(image, kEPhentsize, GetParam().entsize, 1);
  ELF elf(image.data(), static_cast<std::uint32_t>(image.size()), 1);
  const Elf32_Phdr* t = elf.GetPhdr();
  EXPECT_EQ(t[1].p_type, GetParam().second_type);
}

INSTANTIATE_TEST_SUITE_P(Table, PhdrEntsize,
                         ::testing::Values(EntsizeCase{32, 6}, EntsizeCase{64, 6}, EntsizeCase{0xFFFF, 6},
                                           EntsizeCase{16, 0}, EntsizeCase{0, 0}));

struct LoadCase {
  const char* label;
  std::uint32_t offset_delta;  // added to the contents' offset
  // Sizes in the file and in memory; the load is refused when memsz is the smaller one.
  std::uint32_t filesz, memsz;
  bool no_zero_fill;
  const char* error;            // null: loads
  std::uint32_t expect_zeroes;  // bytes after filesz that must be zero
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.label; }

class Load : public ::testing::TestWithParam<LoadCase> {};

// The segment in the image is left at its defaults, since LoadSegment() works from the header
// built here. Encoding 2 shows that segment bytes are copied as they are, without swapping.
TEST_P(Load, SegmentBytes) {
  const LoadCase& c = GetParam();
  SegmentImage s = WithSegment(2, SegmentSpec{});
  ELF elf(s.image.data(), static_cast<std::uint32_t>(s.image.size()), 1);
  Elf32_Phdr p{};
  p.p_type = PT_LOAD;
  p.p_offset = s.data_offset + c.offset_delta;
  p.p_filesz = c.filesz;
  p.p_memsz = c.memsz;
  // The caller's buffer holds at least p_filesz and p_memsz bytes.
  std::vector<std::uint8_t> buffer(std::max(c.filesz, c.memsz) + 16, 0xCC);
  const Caught caught = Catch([&] { elf.LoadSegment(&p, buffer.data(), c.no_zero_fill); });
  if (c.error != nullptr) {
    EXPECT_EQ(caught.text, c.error);
    // After an error the contents of the buffer are not checked, so callers cannot rely on them.
    return;
  }
  ASSERT_FALSE(caught.thrown) << caught.text;
  for (std::uint32_t i = 0; i < c.filesz; ++i) EXPECT_EQ(buffer[i], 0x10 + c.offset_delta + i) << "not reordered";
  for (std::uint32_t i = c.filesz; i < c.filesz + c.expect_zeroes; ++i) EXPECT_EQ(buffer[i], 0);
  // The first byte behind the loaded and zeroed part must keep its 0xCC fill. For no_zero_fill
  // that is byte 8, still inside p_memsz; for exact it is byte 16, which exists because the buffer
  // has 16 spare bytes.
  const std::uint32_t kept_from = c.filesz + c.expect_zeroes;
  EXPECT_EQ(buffer[kept_from], 0xCC);
}

// The far offset exceeds the signed 32-bit range: the contents lie behind the 52-byte header, so
// the sum is at least 0x80000024. The buffer of past_end has room for all 0x10000 bytes, which
// leaves the short image as the cause of the error.
INSTANTIATE_TEST_SUITE_P(
    Table, Load,
    ::testing::Values(
        LoadCase{"exact", 0, 16, 16, false, nullptr, 0},
        LoadCase{"zero_fill", 0, 8, 16, false, nullptr, 8},
        LoadCase{"no_zero_fill", 0, 8, 16, true, nullptr, 0},
        LoadCase{"empty_file_part", 0, 0, 4, false, nullptr, 4},
        LoadCase{"memsz_below_filesz", 0, 16, 8, false, "Elf Error - invalid size of segment", 0},
        LoadCase{"past_end", 0, 0x10000, 0x10000, false, "Elf Error program segment reading returned status 'fail'", 0},
        LoadCase{"offset_far_away", 0x7FFFFFF0, 4, 4, false, "Elf Error program segment reading returned status 'fail'", 0}),
    [](const auto& info) { return std::string(info.param.label); });

// p_type stays zero here and the load still works, so LoadSegment() does not insist on PT_LOAD.
TEST(Load, ThroughAFileAndWithoutStream) {
  SegmentImage s = WithSegment(1, SegmentSpec{});
  const std::string path = ScratchPath("segment.abs");
  WriteFile(path, s.image);
  ELF elf(path.c_str(), 1);
  Elf32_Phdr p{};
  p.p_offset = s.data_offset;
  p.p_filesz = 4;
  p.p_memsz = 4;
  std::uint8_t out[4] = {};
  elf.LoadSegment(&p, out, true);
  EXPECT_EQ(out[3], 0x13);
  p.p_filesz = p.p_memsz = 0x100000;
  std::vector<std::uint8_t> big(0x100000);
  EXPECT_EQ(Catch([&] { elf.LoadSegment(&p, big.data(), true); }).text,
            "Elf Error program segment reading returned status 'fail'");
  // After a failed read the next one works again.
  p.p_filesz = p.p_memsz = 4;
  // This read fails if the error before it leaves the object's input in a failed state.
  elf.LoadSegment(&p, out, true);
  EXPECT_EQ(out[0], 0x10);
}

TEST(SegmentInFile, NamesTheOwnFileAndWhereTheBytesLie) {
  SegmentImage s = WithSegment(1, SegmentSpec{});
  const std::string path = ScratchPath("segment_in_file.abs");
  WriteFile(path, s.image);
  Elf32_Phdr p{};
  // Starting two bytes in makes the expected bytes 0x12 to 0x15 and tells the segment's position
  // from that of the section.
  p.p_offset = s.data_offset + 2;
  p.p_filesz = p.p_memsz = 4;

  ELF by_name(path.c_str(), 1);
  int descriptor = -1;
  std::uint64_t position = 0;
  ASSERT_TRUE(by_name.SegmentInFile(&p, descriptor, position));
  EXPECT_EQ(position, s.data_offset + 2u);
  std::uint8_t out[4] = {};
  // pread() takes its own position and leaves the descriptor's offset alone, so the check does not
  // disturb other reads through it.
  ASSERT_EQ(::pread(descriptor, out, sizeof out, static_cast<off_t>(position)), 4);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[3], 0x15);
  // A null header is answered with false, not with an exception.
  EXPECT_FALSE(by_name.SegmentInFile(nullptr, descriptor, position));

  // An image in memory and a caller's stream have no file of their own.
  ELF in_memory(s.image.data(), static_cast<std::uint32_t>(s.image.size()), 1);
  EXPECT_FALSE(in_memory.SegmentInFile(&p, descriptor, position));
  std::stringstream stream(std::string(s.image.begin(), s.image.end()));
  ELF on_stream(&stream, "stream", 0, 1);
  EXPECT_FALSE(on_stream.SegmentInFile(&p, descriptor, position));
}

TEST(NewPhdr, ReplacesTheTable) {
  ELF elf(ScratchPath("newphdr.abs").c_str(), 3);
  elf.NewEhdr(1);
  Elf32_Phdr* t = elf.NewPhdr(3);
  EXPECT_EQ(elf.GetEhdr(1)->e_phnum, 3);
  EXPECT_EQ(elf.GetPhdr(), t);
  EXPECT_EQ(t[2].p_type, 0u);
  // The second call replaces the three records with one. The test does not use t afterwards, as it
  // pointed into the old table.
  elf.NewPhdr(1);
  EXPECT_EQ(elf.GetEhdr(1)->e_phnum, 1);
}

}  // namespace
}  // namespace elf_test
