// Byte-order translation kernel, buffer translations, sizes and versions.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "support.h"

namespace elf_test {
namespace {

// The tests check byte-order translation from the bottom up: ELF::ToM on raw records, then the
// size and version functions, the PutHalf and PutWord writers, and last XlateToF and XlateToM on
// section buffers. Source bytes mostly hold their own position, so an expected byte names the
// place it must come from. The Xlate tests also follow the view state of a buffer, which decides
// whether a further translation is allowed. Their ELF object is opened for creation but never
// updated, as it only serves to supply buffers.
std::vector<std::uint8_t> Counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

struct KernelCase {
  unsigned type;
  // Its length is also the expected record size, which the test compares with RecordSize.
  std::vector<std::uint8_t> expected;  // of one record of the bytes 0, 1, 2, ...
};

class Kernel : public ::testing::TestWithParam<KernelCase> {};

TEST_P(Kernel, BigEndianRecordOfCountingBytes) {
  const KernelCase& c = GetParam();
  const auto source = Counting(c.expected.size());
  // No source byte is as large as 0xEE, so a byte that ToM failed to write stands out.
  std::vector<std::uint8_t> out(c.expected.size(), 0xEE);
  ELF::ToM(c.type, out.data(), source.data(), 2, 1);
  EXPECT_EQ(out, c.expected);
  // In place gives the same, and twice gives back the start.
  auto in_place = source;
  ELF::ToM(c.type, in_place.data(), in_place.data(), 2, 1);
  EXPECT_EQ(in_place, c.expected);
  ELF::ToM(c.type, in_place.data(), in_place.data(), 2, 1);
  EXPECT_EQ(in_place, source);
  // Encodings 0 and 1 copy unchanged.
  for (unsigned encoding : {0u, 1u}) {
    std::vector<std::uint8_t> copy(source.size(), 0xEE);
    ELF::ToM(c.type, copy.data(), source.data(), encoding, 1);
    EXPECT_EQ(copy, source);
  }
  EXPECT_EQ(RecordSize(c.type), c.expected.size());
}

// Expected bytes of n reversed 32-bit words: Words(2) is 3, 2, 1, 0, 7, 6, 5, 4.
std::vector<std::uint8_t> Words(std::size_t n) {
  std::vector<std::uint8_t> v;
  for (std::size_t w = 0; w < n; ++w) {
    for (int k = 3; k >= 0; --k) v.push_back(static_cast<std::uint8_t>(4 * w + k));
  }
  return v;
}

// The 16 identification bytes stay in place, followed by two halfwords from 16, five words from 20
// and six halfwords from 40: 16 + 4 + 20 + 12 = 52 bytes.
std::vector<std::uint8_t> Ehdr() {
  auto v = Counting(16);
  for (int h = 0; h < 2; ++h) { v.push_back(17 + 2 * h); v.push_back(16 + 2 * h); }
  for (int w = 0; w < 5; ++w) for (int k = 3; k >= 0; --k) v.push_back(20 + 4 * w + k);
  for (int h = 0; h < 6; ++h) { v.push_back(41 + 2 * h); v.push_back(40 + 2 * h); }
  return v;
}

// After 16 unchanged bytes come one word at 16 and four halfwords from 20, 28 bytes in total.
std::vector<std::uint8_t> Ident28() {
  auto v = Counting(16);
  for (int k = 3; k >= 0; --k) v.push_back(16 + k);
  for (int h = 0; h < 4; ++h) { v.push_back(21 + 2 * h); v.push_back(20 + 2 * h); }
  return v;
}

// Type 10 is the mixed record: three words are reversed, the single bytes 12 and 13 stay, and the
// halfword at 14 comes out as 15, 14. Type 3 is a single byte, which has no order to change.
INSTANTIATE_TEST_SUITE_P(
    Types, Kernel,
    ::testing::Values(KernelCase{1, Words(1)}, KernelCase{2, Words(1)}, KernelCase{3, {0}},
                      KernelCase{4, {1, 0}}, KernelCase{5, Words(1)}, KernelCase{6, Words(1)},
                      KernelCase{7, Ehdr()}, KernelCase{8, Words(8)}, KernelCase{9, Words(10)},
                      KernelCase{10, {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 12, 13, 15, 14}},
                      KernelCase{11, Words(2)}, KernelCase{12, Words(3)}, KernelCase{13, Ident28()},
                      KernelCase{14, Words(5)}, KernelCase{15, Words(3)}),
    [](const auto& info) { return "type_" + std::to_string(info.param.type); });

TEST(Kernel, UnknownTypes) {
  std::uint8_t p[64] = {};
  ELF::ToM(0, p, p, 1, 5);  // in place, encoding 1: nothing to do, not even a check
  // 0 and 16 lie directly outside the known types 1 to 15, so both ends of the range are tested.
  for (unsigned type : {0u, 16u, 99u}) {
    const Caught c = Catch([&] { ELF::ToM(type, p, p, 2, 5); });
    EXPECT_EQ(c.cls, "ELF_ERROR_TYPE");
    EXPECT_EQ(c.text, "Elf error - unknown type in ELF::ToM");
  }
}

TEST(Kernel, RecordsLieBackToBack) {
  const auto source = Counting(24);
  std::vector<std::uint8_t> out(24);
  ELF::ToM(elf_type::kRela, out.data(), source.data(), 2, 2);
  // Records are 12 bytes long, so the second starts at 12 and its first word 12 to 15 is reversed.
  // The last byte of the output comes from 20, the start of the final word.
  EXPECT_EQ(out[12], 15);
  EXPECT_EQ(out[23], 20);
}

// FileSize takes a type, a count and a version: two records of type 7 are 2 * 52 = 104 bytes. An
// unsupported version gives 0, while an unknown type throws.
TEST(Sizes, FileSizeAndVersion) {
  EXPECT_EQ(FileSize(7, 2, 0), 104u);
  EXPECT_EQ(FileSize(9, 1, 2), 0u);
  EXPECT_EQ(FileSize(10, 3, 1), 48u);
  EXPECT_EQ(FileSize(13, 1, 1), 28u);
  // The product is 137438953440, so the result has to be wider than the 32-bit count.
  EXPECT_EQ(FileSize(8, 0xFFFFFFFFu, 1), 0xFFFFFFFFull * 32) << "no 32-bit wrap";
  EXPECT_EQ(Catch([] { FileSize(0, 1, 1); }).text, "Elf error - unknown type in ELF::ToM");
  // Version 0 stands for the default and gives 1, whereas the unsupported 2 gives 0.
  EXPECT_EQ(Version(0), 1u);
  EXPECT_EQ(Version(2), 0u);
  EXPECT_EQ(Version(1), 1u);
}

TEST(Put, HalvesAndWordsInBothOrders) {
  const std::uint16_t halves[2] = {0x1234, 0xABCD};
  const std::uint32_t words[1] = {0x01020304};
  std::uint8_t out[8] = {};
  unsigned char* cursor = out;
  const std::uint16_t* h = halves;
  // Both pointers are passed by reference and move on, so consecutive calls append: 2 + 2 + 4
  // bytes fill the 8-byte buffer. The second call writes 0xABCD low byte first, as CD AB.
  PutHalf(cursor, h, 2);
  PutHalf(cursor, h, 1);
  const std::uint32_t* w = words;
  PutWord(cursor, w, 2);
  EXPECT_EQ(cursor, out + 8);
  EXPECT_EQ(h, halves + 2);
  EXPECT_EQ(w, words + 1);
  const std::uint8_t expected[8] = {0x12, 0x34, 0xCD, 0xAB, 1, 2, 3, 4};
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), std::vector<std::uint8_t>(expected, expected + 8));
  cursor = out;
  w = words;
  PutWord(cursor, w, 0);
  // Encoding 0 writes like encoding 1, so 0x01020304 starts with its low byte 4.
  EXPECT_EQ(out[0], 4);
}

// Buffers to translate are made in a section of a created file.
class Xlate : public ::testing::Test {
 protected:
  Xlate() : elf_(ScratchPath("xlate.abs").c_str(), 3) {
    elf_.NewEhdr(1);
    section_ = elf_.NewSection();
  }
  // The tests use the returned pointer without freeing it. Each new buffer starts in memory view.
  ELF_DATA* Buffer(unsigned type, std::uint32_t size) {
    ELF_DATA* d = section_->NewData();
    d->Allocate(size);
    d->SetType(type);
    return d;
  }
  ELF elf_;
  ELF_SECTION* section_;
};

TEST_F(Xlate, RefusalsInOrder) {
  ELF_DATA* src = Buffer(3, 10);
  ELF_DATA* small = Buffer(3, 8);
  // No Allocate call here: the type is set but there is no memory, which triggers the two null
  // buffer errors.
  ELF_DATA* empty = section_->NewData();
  empty->SetType(3);
  ELF_DATA* other = Buffer(10, 16);
  ELF_DATA* fits = Buffer(3, 10);
  struct Case {
    std::function<void()> action;
    const char* cls;
    const char* text;
  };
  // Several cases break more than one rule and so fix which check comes first. Sending 10 bytes
  // into the 8-byte buffer with encoding 3 reports the overflow; only when the destination fits
  // does the encoding error appear.
  const Case cases[] = {
      {[&] { src->XlateToF(nullptr, 2); }, "ELF_ERROR_TYPE", "Elf error - null xlate data"},
      {[&] { src->XlateToF(empty, 2); }, "ELF_ERROR_TYPE", "Elf error - null xlate dest buffer"},
      {[&] { empty->XlateToF(src, 2); }, "ELF_ERROR_TYPE", "Elf error - null xlate src buffer"},
      {[&] { src->XlateToF(other, 2); }, "ELF_ERROR_TYPE", "Elf error - incompatible types in XlateToF"},
      {[&] { src->XlateToM(other, 2); }, "ELF_ERROR_TYPE", "Elf error - incompatible types in XlateToF"},
      {[&] { src->XlateToF(small, 2); }, "ELF_ERROR_OVERFLOW", "Elf error - destination buffer overflow"},
      {[&] { src->XlateToF(small, 3); }, "ELF_ERROR_OVERFLOW", "Elf error - destination buffer overflow"},
      {[&] { src->XlateToF(fits, 3); }, "ELF_ERROR_UNKNOWN", "Elf error - unknown data encoding"},
      {[&] { src->XlateToM(src, 2); }, "ELF_ERROR_TYPE", "Elf error - attempting translate mem view to mem view"},
  };
  for (const Case& c : cases) {
    const Caught caught = Catch(c.action);
    EXPECT_EQ(caught.cls, c.cls) << c.text;
    EXPECT_EQ(caught.text, c.text);
  }
  // This comes after the table because the changed version stays on the buffer and would affect
  // the cases that use it.
  fits->SetVersion(2);
  EXPECT_EQ(Catch([&] { src->XlateToF(fits, 2); }).text, "Elf error - unknown version");
}

TEST_F(Xlate, ToFileAndBack) {
  ELF_DATA* sym = Buffer(elf_type::kSym, 20);  // one record and a 4-byte tail
  auto* bytes = static_cast<std::uint8_t*>(sym->Buffer());
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  ELF_DATA* out = Buffer(elf_type::kSym, 32);
  EXPECT_EQ(sym->XlateToF(out, 2), out);
  EXPECT_TRUE(out->FileView());
  // The destination takes the source's size, 20, and not the 32 bytes that were allocated for it.
  EXPECT_EQ(out->Size(), 20u);
  const auto* o = static_cast<const std::uint8_t*>(out->Buffer());
  // The word at 0 is reversed, so byte 3 comes first; the halfword at 14 is swapped, so 15 lands
  // there.
  EXPECT_EQ(o[0], 3);
  EXPECT_EQ(o[14], 15);
  // The source holds 16 at this position, so a 0 shows that the tail was left out.
  EXPECT_EQ(o[16], 0) << "the tail that is not a whole record is not copied";

  EXPECT_EQ(sym->XlateToF(sym, 2), sym);
  // A second swap would put the bytes back in memory order while the buffer was still marked as
  // file view, so the call is refused.
  const Caught twice = Catch([&] { sym->XlateToF(sym, 2); });
  EXPECT_EQ(twice.cls, "ELF_ERROR_TYPE");
  EXPECT_EQ(twice.text, "Elf error - attempting translate file view to file view");
  sym->XlateToM(sym, 2);
  EXPECT_FALSE(sym->FileView());
  // Bytes 0 to 15 were swapped twice and the 4-byte tail was never touched, so the buffer is as it
  // began.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(bytes[i], i);

  ELF_DATA* untyped = Buffer(0, 4);
  static_cast<std::uint8_t*>(untyped->Buffer())[0] = 0x5A;
  ELF_DATA* untyped_out = Buffer(0, 4);
  untyped->XlateToF(untyped_out, 2);
  EXPECT_EQ(static_cast<std::uint8_t*>(untyped_out->Buffer())[0], 0x5A) << "type 0 counts as bytes";
}

}  // namespace
}  // namespace elf_test
