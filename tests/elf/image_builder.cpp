/*
 * Encodes integers into a growing byte vector and lays out a whole ELF32 image from the queued
 * sections and segments. Build works front to back: it collects the names, writes the 52-byte
 * header, appends program headers and contents, then returns to the header to fill in where the
 * section table landed. It also records the positions that shoff, section_offset and entry report,
 * so those need a prior Build.
 */
#include "image_builder.h"

namespace elf_test {

// Grows the image when the field would end past it, so appending and patching share one call. An
// encoding above 1 stores 0xFA32 as FA 32, any other as 32 FA.
void Put16(Bytes& image, std::size_t at, std::uint16_t value, int encoding) {
  if (image.size() < at + 2) image.resize(at + 2);
  for (int k = 0; k < 2; ++k) {
    const int shift = encoding > 1 ? 8 * (1 - k) : 8 * k;
    image[at + k] = static_cast<std::uint8_t>(value >> shift);
  }
}

void Put32(Bytes& image, std::size_t at, std::uint32_t value, int encoding) {
  if (image.size() < at + 4) image.resize(at + 4);
  for (int k = 0; k < 4; ++k) {
    const int shift = encoding > 1 ? 8 * (3 - k) : 8 * k;
    image[at + k] = static_cast<std::uint8_t>(value >> shift);
  }
}

// Unlike the writers, the readers do not check the size: at + 1 must lie inside the image.
std::uint16_t Get16(const Bytes& image, std::size_t at, int encoding) {
  return encoding > 1 ? static_cast<std::uint16_t>(image[at] << 8 | image[at + 1])
                      : static_cast<std::uint16_t>(image[at + 1] << 8 | image[at]);
}

std::uint32_t Get32(const Bytes& image, std::size_t at, int encoding) {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    const int shift = encoding > 1 ? 8 * (3 - k) : 8 * k;
    v |= static_cast<std::uint32_t>(image[at + k]) << shift;
  }
  return v;
}

ImageBuilder& ImageBuilder::Add(SectionSpec section) {
  sections_.push_back(std::move(section));
  return *this;
}

ImageBuilder& ImageBuilder::Add(SegmentSpec segment) {
  segments_.push_back(segment);
  return *this;
}

ImageBuilder& ImageBuilder::WithoutNameTable() {
  name_table_ = false;
  return *this;
}

Bytes ImageBuilder::Build() {
  std::vector<SectionSpec> all;
  // Index 0 is the reserved null section, so the caller's first section gets index 1.
  all.push_back(SectionSpec{"", 0, {}, 0, 0, 0});
  for (const auto& s : sections_) all.push_back(s);
  std::vector<std::uint32_t> names(all.size(), 0);
  if (name_table_) {
    SectionSpec table{".shstrtab", 3, {0}, 0, 1, 0};
    all.push_back(table);
    names.push_back(0);
    Bytes& strings = all.back().bytes;
    // The table joins the list before this loop because it names itself too. Its leading zero byte
    // is the empty name, so a lone .data gets offset 1 and .shstrtab gets 7.
    for (std::size_t i = 1; i < all.size(); ++i) {
      names[i] = static_cast<std::uint32_t>(strings.size());
      for (char c : all[i].name) strings.push_back(static_cast<std::uint8_t>(c));
      strings.push_back(0);
    }
  }
  const int e = encoding_;
  Bytes image(52, 0);
  const std::uint8_t ident[7] = {0x7F, 'E', 'L', 'F', 1, static_cast<std::uint8_t>(e), 1};
  for (int i = 0; i < 7; ++i) image[i] = ident[i];
  Put16(image, kEType, 2, e);
  Put16(image, kEMachine, 0xFA32, e);
  Put32(image, 20, 1, e);
  Put16(image, 40, 52, e);
  Put16(image, kEPhentsize, 32, e);
  Put16(image, kEShentsize, 40, e);
  if (!segments_.empty()) {
    Put32(image, kEPhoff, 52, e);
    Put16(image, kEPhnum, static_cast<std::uint16_t>(segments_.size()), e);
    for (const auto& p : segments_) {
      const std::size_t at = image.size();
      const std::uint32_t f[8] = {p.type, p.offset, p.vaddr, p.paddr, p.filesz, p.memsz, p.flags, p.align};
      for (int k = 0; k < 8; ++k) Put32(image, at + 4 * k, f[k], e);
    }
  }
  offsets_.assign(all.size(), 0);
  for (std::size_t i = 1; i < all.size(); ++i) {
    // Alignment 0 pads like 1, which avoids a modulo by zero; the section header still stores the
    // 0.
    const std::uint32_t align = all[i].align == 0 ? 1 : all[i].align;
    while (image.size() % align != 0) image.push_back(0);
    offsets_[i] = static_cast<std::uint32_t>(image.size());
    // A type 8 (SHT_NOBITS) section gets an offset but no bytes in the image.
    if (all[i].type != 8) image.insert(image.end(), all[i].bytes.begin(), all[i].bytes.end());
  }
  while (image.size() % 4 != 0) image.push_back(0);
  shoff_ = static_cast<std::uint32_t>(image.size());
  Put32(image, kEShoff, shoff_, e);
  Put16(image, kEShnum, static_cast<std::uint16_t>(all.size()), e);
  Put16(image, kEShstrndx, name_table_ ? static_cast<std::uint16_t>(all.size() - 1) : 0, e);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::size_t at = image.size();
    image.resize(at + 40, 0);
    if (i == 0) continue;
    const auto& s = all[i];
    Put32(image, at + kShName, names[i], e);
    Put32(image, at + kShType, s.type, e);
    Put32(image, at + kShAddr, s.addr, e);
    Put32(image, at + kShOffset, offsets_[i], e);
    Put32(image, at + kShSize,
          s.type == 8 ? s.nobits_size : static_cast<std::uint32_t>(s.bytes.size()), e);
    Put32(image, at + kShAddralign, s.align, e);
    Put32(image, at + 36, s.entsize, e);
  }
  return image;
}

}  // namespace elf_test
