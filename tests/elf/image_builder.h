// Builds small ELF32 images byte by byte, independently of the library under
// test, in either byte order, and patches fields of them for hostile cases.
#ifndef TK_TESTS_ELF_IMAGE_BUILDER_H
#define TK_TESTS_ELF_IMAGE_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace elf_test {

using Bytes = std::vector<std::uint8_t>;

// Header field positions.
constexpr std::size_t kEType = 16, kEMachine = 18, kEEntry = 24, kEPhoff = 28, kEShoff = 32,
                      kEFlags = 36, kEPhentsize = 42, kEPhnum = 44, kEShentsize = 46,
                      kEShnum = 48, kEShstrndx = 50;
// Section header field positions within an entry.
constexpr std::size_t kShName = 0, kShType = 4, kShAddr = 12, kShOffset = 16, kShSize = 20,
                      kShAddralign = 32;

void Put16(Bytes& image, std::size_t at, std::uint16_t value, int encoding);
void Put32(Bytes& image, std::size_t at, std::uint32_t value, int encoding);
std::uint16_t Get16(const Bytes& image, std::size_t at, int encoding);
std::uint32_t Get32(const Bytes& image, std::size_t at, int encoding);

struct SectionSpec {
  std::string name;
  std::uint32_t type = 1;
  Bytes bytes;
  std::uint32_t addr = 0;
  std::uint32_t align = 1;
  std::uint32_t nobits_size = 0;  // sh_size of an SHT_NOBITS section
  std::uint32_t entsize = 0;
};

struct SegmentSpec {
  std::uint32_t type = 1, offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0, flags = 0,
                align = 0;
};

// Layout: header, program headers, section contents in order, ".shstrtab"
// contents (last section), section header table (4-aligned).
class ImageBuilder {
 public:
  explicit ImageBuilder(int encoding = 1) : encoding_(encoding) {}
  ImageBuilder& Add(SectionSpec section);
  ImageBuilder& Add(SegmentSpec segment);
  ImageBuilder& WithoutNameTable();
  Bytes Build();

  int encoding() const { return encoding_; }
  // Valid after Build().
  std::uint32_t shoff() const { return shoff_; }
  std::uint32_t section_offset(std::size_t index) const { return offsets_.at(index); }
  std::size_t entry(std::size_t index) const { return shoff_ + 40 * index; }

 private:
  int encoding_;
  bool name_table_ = true;
  std::vector<SectionSpec> sections_;
  std::vector<SegmentSpec> segments_;
  std::uint32_t shoff_ = 0;
  std::vector<std::uint32_t> offsets_;
};

}  // namespace elf_test

#endif
