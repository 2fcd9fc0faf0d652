// Large section tables and name tables: walks, lookups and additions over
// more sections than are made at once, names that must match the name
// table's contents, and name tables that claim gigabytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace elf_test {
namespace {

// With the null section and the name table, a file made by ManySections holds kMany + 2 = 1002
// sections, with indices 0 to 1001.
constexpr std::uint32_t kMany = 1000;

// kMany sections named .s0, .s1, ... at addresses 4 * i, then the name table.
Bytes ManySections(int encoding) {
  ImageBuilder b(encoding);
  for (std::uint32_t i = 0; i < kMany; ++i) {
    // The single content byte is i modulo 256; sections are told apart by name and address, not by
    // content.
    b.Add(SectionSpec{".s" + std::to_string(i), SHT_PROGBITS, {static_cast<std::uint8_t>(i)}, 4 * i, 1});
  }
  return b.Build();
}

// Indices are one ahead of the numbers in the names because of the null section: 1 is .s0, 1000 is
// .s999 and 1001 is .shstrtab.
std::string ExpectedName(std::uint32_t index) {
  if (index == 0) return "";
  return index <= kMany ? ".s" + std::to_string(index - 1) : ".shstrtab";
}

class ManySectionsTest : public ::testing::TestWithParam<int> {
 protected:
  // The encoding is part of the file name, so the two instances of a test do not write to the same
  // file.
  std::string File(const char* name) {
    const std::string path = ScratchPath(std::string(name) + std::to_string(GetParam()));
    WriteFile(path, ManySections(GetParam()));
    return path;
  }
};

TEST_P(ManySectionsTest, LookupsAheadOfTheWalkAndTheWalkAgree) {
  ELF elf(File("many_walk").c_str(), elf_cmd::kRead);
  // Section 990 is fetched before the walk has started, so the walk later has to reach a section
  // that already has an object.
  ELF_SECTION* far = elf.GetSection(kMany - 10);
  EXPECT_STREQ(far->GetName(), ExpectedName(kMany - 10).c_str());
  std::uint32_t expected = 1;
  for (ELF_SECTION* s = elf.NextSection(nullptr); s != nullptr; s = elf.NextSection(s), ++expected) {
    ASSERT_EQ(s->Index(), expected);
    // Compares pointers: a lookup by index and the walk must hand out the same object, or a change
    // made through one would be missed by the other.
    EXPECT_EQ(elf.GetSection(expected), s);
    ASSERT_NE(s->GetName(), nullptr);
    EXPECT_EQ(s->GetName(), ExpectedName(expected));
    if (expected <= kMany) {
      EXPECT_EQ(s->Header().sh_addr, 4 * (expected - 1));
    }
  }
  // The walk starts at index 1 and ends after 1001, so the counter stops at 1002.
  EXPECT_EQ(expected, kMany + 2u);
}

TEST_P(ManySectionsTest, SectionsAddedAfterAPartialWalkComeLast) {
  const std::string path = File("many_add");
  ELF elf(path.c_str(), elf_cmd::kUpdate);
  ELF_SECTION* s = elf.NextSection(nullptr);
  // The first call gives index 1, so 300 more steps stop at index 301, with most of the table
  // still unvisited when the new section is made.
  for (int step = 0; step < 300; ++step) s = elf.NextSection(s);
  ELF_SECTION* added = elf.NewSection();
  // The old indices end at 1001, so the new section takes 1002 and the header's count rises to
  // 1003.
  EXPECT_EQ(added->Index(), kMany + 2);
  EXPECT_EQ(elf.GetEhdr(1)->e_shnum, kMany + 3);
  EXPECT_STREQ(added->SetName(".added"), ".added");
  std::uint32_t walked = s->Index();
  // Resumes the interrupted walk at 301. It must continue without a gap or repeat up to the name
  // table, and only then reach the added section.
  for (; s->Index() <= kMany; s = elf.NextSection(s)) {
    ASSERT_EQ(s->Index(), walked++);
    EXPECT_EQ(s->GetName(), ExpectedName(s->Index()));
  }
  EXPECT_STREQ(s->GetName(), ".shstrtab");
  EXPECT_EQ(elf.NextSection(s), added);
  EXPECT_EQ(elf.NextSection(added), nullptr);
  EXPECT_STREQ(elf.GetString(elf.GetEhdr(1)->e_shstrndx, added->Header().sh_name), ".added");
}

TEST_P(ManySectionsTest, RewrittenFileReadsBackTheSame) {
  const std::string path = File("many_rewrite");
  {
    // The inner scope destroys the updating object before the file is opened again, so the checks
    // below read what Update wrote and not state held in memory.
    ELF elf(path.c_str(), elf_cmd::kUpdate);
    elf.GetSection(5)->Header().sh_addr = 0xABCD;
    elf.Update(elf_cmd::kWrite);
  }
  ELF elf(path.c_str(), elf_cmd::kRead);
  for (std::uint32_t i = 0; i < kMany + 2; ++i) {
    ELF_SECTION* s = elf.GetSection(i);
    EXPECT_EQ(s->GetName(), ExpectedName(i));
    if (i > 0 && i <= kMany) {
      // Section 5 originally had address 4 * 4 = 16; its neighbours must keep theirs.
      EXPECT_EQ(s->Header().sh_addr, i == 5 ? 0xABCDu : 4 * (i - 1));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, ManySectionsTest, ::testing::Values(1, 2));

// Names read with the table are the texts of the name table's contents: once
// the contents are read, every name points into them.
TEST(NameTable, NamesPointIntoTheTableContentsOnceRead) {
  const Bytes image = ManySections(1);
  ELF elf(image.data(), static_cast<std::uint32_t>(image.size()), elf_cmd::kRead);
  // Keeps the pointers handed out before the table's contents are requested. They are read again
  // after that request, so they must still be valid then and give the same text.
  std::vector<const char*> before;
  for (ELF_SECTION* s = elf.NextSection(nullptr); s != nullptr; s = elf.NextSection(s)) {
    before.push_back(s->GetName());
  }
  ELF_SECTION* table = elf.GetSection(elf.GetEhdr(1)->e_shstrndx);
  const auto* contents = static_cast<const char*>(table->GetData()->Buffer());
  std::uint32_t i = 0;
  for (ELF_SECTION* s = elf.NextSection(nullptr); s != nullptr; s = elf.NextSection(s), ++i) {
    // Compares addresses, not texts: the name has to be the very bytes at sh_name within the data
    // buffer.
    EXPECT_EQ(s->GetName(), contents + s->Header().sh_name) << s->Index();
    EXPECT_STREQ(s->GetName(), before[i]);
    EXPECT_EQ(elf.GetString(table->Index(), s->Header().sh_name), s->GetName());
  }
  EXPECT_EQ(i, kMany + 1);
}

// A name table that claims up to 4 GiB, in a file that is stretched sparsely
// to hold it (or not): the texts are written where the case puts them, the
// rest of the table reads as zero bytes.
struct ClaimCase {
  const char* label;
  const char* what;
  std::uint32_t claimed;                                      // sh_size of the name table
  std::uint64_t file_end;                                     // file length from the table's start
  std::vector<std::pair<std::uint32_t, std::string>> texts;  // at offsets in the table
  std::vector<std::uint32_t> names;                           // sh_name of sections 1.., the table last
  std::vector<std::string> expected;                          // names of sections 1.. when no error
  // Expected error class and message; a null error means that the walk must succeed and give the
  // expected names.
  const char* cls;
  const char* error;
};

void PrintTo(const ClaimCase& c, std::ostream* out) { *out << c.label << ": " << c.what; }

// Writes the header and section table by hand so that sh_size can claim far more than is stored.
// The name table's contents come last, right after the section headers: two names make three
// sections, so the table starts at 52 + 40 * 3 = 172.
std::string ClaimFile(const ClaimCase& c) {
  const auto count = static_cast<std::uint32_t>(c.names.size() + 1);
  const std::uint32_t table_at = 52 + 40 * count;
  Bytes image(table_at, 0);
  const std::uint8_t ident[7] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  for (int i = 0; i < 7; ++i) image[i] = ident[i];
  Put16(image, kEType, ET_EXEC, 1);
  Put16(image, kEMachine, 0xFA32, 1);
  Put32(image, kEShoff, 52, 1);
  Put16(image, kEShentsize, 40, 1);
  Put16(image, kEShnum, static_cast<std::uint16_t>(count), 1);
  Put16(image, kEShstrndx, static_cast<std::uint16_t>(count - 1), 1);
  // Entry 0 is left zero, and the last entry is the name table itself, so names must also hold an
  // offset for it.
  for (std::uint32_t i = 1; i < count; ++i) {
    const std::size_t at = 52 + 40 * i;
    Put32(image, at + kShName, c.names[i - 1], 1);
    Put32(image, at + kShType, i + 1 == count ? SHT_STRTAB : SHT_PROGBITS, 1);
  }
  Put32(image, 52 + 40 * (count - 1) + kShOffset, table_at, 1);
  Put32(image, 52 + 40 * (count - 1) + kShSize, c.claimed, 1);
  const std::string path = ScratchPath(std::string("claim_") + c.label);
  WriteFile(path, image);
  const int fd = ::open(path.c_str(), O_WRONLY);
  EXPECT_GE(fd, 0);
  // The sum is taken in off_t because it can pass 32 bits, as with a text four bytes before the
  // end of the largest claim. Bytes skipped by pwrite become a hole that reads as zero.
  for (const auto& [offset, text] : c.texts) {
    EXPECT_EQ(::pwrite(fd, text.data(), text.size(), static_cast<off_t>(table_at) + offset),
              static_cast<ssize_t>(text.size()));
  }
  // Sets the final length after the texts are written, either stretching the file without storing
  // data or leaving it shorter than the claim. For short_file that is 172 + 64 = 236 bytes.
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(table_at + c.file_end)), 0);
  ::close(fd);
  return path;
}

class NameTableClaim : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(NameTableClaim, WalkGivesTheNamesOrTheReadError) {
  const ClaimCase& c = GetParam();
  ELF elf(ClaimFile(c).c_str(), elf_cmd::kRead);
  std::vector<std::string> walked;
  const Caught caught = Catch([&] {
    for (ELF_SECTION* s = elf.NextSection(nullptr); s != nullptr; s = elf.NextSection(s)) {
      walked.push_back(s->GetName());
    }
  });
  if (c.error != nullptr) {
    ASSERT_TRUE(caught.thrown);
    EXPECT_EQ(caught.cls, c.cls);
    EXPECT_EQ(caught.text, c.error);
    // The error has to come with the first section, before a single name is handed out.
    EXPECT_TRUE(walked.empty());
    return;
  }
  ASSERT_FALSE(caught.thrown) << caught.text;
  EXPECT_EQ(walked, c.expected);
  // Looks each name up again by index, after the walk has already produced them all.
  for (std::uint32_t i = 1; i <= c.expected.size(); ++i) {
    EXPECT_EQ(elf.GetSection(i)->GetName(), c.expected[i - 1]);
  }
}

// One byte less than 4 GiB, the largest size that a 32-bit sh_size can state.
constexpr std::uint32_t k4GiB = 0xFFFFFFFFu;

// The cases cover both sides of the limit. A name may start in the table's last bytes and then
// ends with the table even without a zero byte, but a name starting exactly at the size is an
// error. A file that is one byte shorter than the claim fails as a read error, even though the
// name asked for lies near the start.
INSTANTIATE_TEST_SUITE_P(
    Table, NameTableClaim,
    ::testing::Values(
        ClaimCase{"sparse_file_holds_it", "names near the start of a 4 GiB table", k4GiB, k4GiB,
                  {{1, ".text"}, {7, ".names"}}, {1, 7}, {".text", ".names"}, nullptr, nullptr},
        ClaimCase{"names_far_into_it", "names gigabytes into the table, one written, one in a hole", k4GiB, k4GiB,
                  {{0xC0000000u, "far"}}, {0xC0000000u, 0xFFFFFF00u, 0}, {"far", "", ""}, nullptr, nullptr},
        ClaimCase{"unterminated_at_its_end", "the last four bytes of the table, without a zero byte", k4GiB, k4GiB,
                  {{k4GiB - 4, "tail"}}, {k4GiB - 4, 0}, {"tail", ""}, nullptr, nullptr},
        ClaimCase{"offset_at_its_size", "a name starting at the table's size", k4GiB, k4GiB, {}, {k4GiB, 0}, {},
                  "ELF_ERROR_INTERNAL", "Elf internal error - no such data buffer"},
        ClaimCase{"short_file", "a 4 GiB claim in a file of 64 bytes past the table's start", k4GiB, 64,
                  {{1, ".text"}}, {1, 0}, {}, "ELF_ERROR_FILE", "Elf error - error read file data"},
        ClaimCase{"one_byte_short", "a 2 GiB claim in a file one byte too short", 0x80000000u, 0x7FFFFFFFu,
                  {{1, ".text"}}, {1, 0}, {}, "ELF_ERROR_FILE", "Elf error - error read file data"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace elf_test
