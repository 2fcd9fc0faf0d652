/*
 * Loads string table text in blocks that each end with a zero byte. ReadLeading fills one block
 * from the table's start; At serves offsets inside it and sends others to ReadFar, which keeps one
 * block per offset. Both read through ReadText, and OffsetOf turns a pointer into either kind of
 * block back into its offset.
 */
#include "name_copy.h"

#include <cstdint>
#include <cstring>

namespace tk_elf_detail {
namespace {

// Bytes read beyond the start of the last name in one go: names are short.
constexpr std::uint32_t kNameSlack = 256;
// The leading bytes may always reach this far, and 256 bytes a section more.
constexpr std::uint32_t kLeadingFloor = 1u << 20;
constexpr std::uint32_t kLeadingPerSection = 256;

}  // namespace

std::uint32_t NameCopy::LeadingLimit(std::uint32_t count) noexcept {
  // With 100 sections the product, 25600, is below the floor, so the result is 1048576; 5000
  // sections give 1280000.
  const std::uint64_t limit = static_cast<std::uint64_t>(count) * kLeadingPerSection;
  return limit < kLeadingFloor ? kLeadingFloor : static_cast<std::uint32_t>(limit);
}

std::unique_ptr<char[]> NameCopy::ReadText(std::uint32_t offset, std::uint32_t first, std::uint32_t zero_from,
                                           std::uint32_t* length) {
  // Needs offset <= size_, or this unsigned difference wraps.
  const std::uint32_t available = size_ - offset;
  std::uint32_t have = first < available ? first : available;
  std::unique_ptr<char[]> text(new char[std::size_t{have} + 1]);
  // Zero bytes before zero_from end earlier names, so they must not stop the search.
  std::uint32_t searched = zero_from < have ? zero_from : have;
  if (stream_.ReadAt(position_ + offset, text.get(), have) != have || stream_.Fail()) return nullptr;
  // Grow, doubling, until the text ends: names beyond a first read are rare.
  while (std::memchr(text.get() + searched, 0, have - searched) == nullptr && have < available) {
    // With 1000 bytes available and 256 read first, have goes 256, 512, 1000.
    const std::uint32_t more = have < available - have ? have : available - have;
    std::unique_ptr<char[]> longer(new char[std::size_t{have} + more + 1]);
    std::memcpy(longer.get(), text.get(), have);
    if (stream_.ReadAt(position_ + offset + have, longer.get() + have, more) != more || stream_.Fail()) {
      return nullptr;
    }
    text = std::move(longer);
    searched = have;
    have += more;
  }
  text[have] = '\0';
  *length = have;
  return text;
}

bool NameCopy::ReadLeading(std::uint32_t highest) {
  if (highest >= size_) highest = size_;
  // Summed in 64 bits, as highest may lie within 256 of the 32-bit maximum.
  const std::uint64_t want = std::uint64_t{highest} + kNameSlack;
  const auto first = static_cast<std::uint32_t>(want < size_ ? want : size_);
  leading_ = ReadText(0, first, highest, &leading_size_);
  return leading_ != nullptr;
}

const char* NameCopy::ReadFar(std::uint32_t offset) {
  auto it = far_.find(offset);
  if (it != far_.end()) return it->second.get();
  std::uint32_t length = 0;
  std::unique_ptr<char[]> text = ReadText(offset, kNameSlack, 0, &length);
  if (text == nullptr) return nullptr;
  // Moving the unique_ptr into the map leaves the characters where they are, so this pointer stays
  // valid.
  const char* at = text.get();
  far_.emplace(offset, std::move(text));
  far_offsets_.emplace(at, offset);
  return at;
}

bool NameCopy::OffsetOf(const char* text, std::uint32_t* offset) const {
  const auto at = reinterpret_cast<std::uintptr_t>(text);
  const auto begin = reinterpret_cast<std::uintptr_t>(leading_.get());
  if (leading_ != nullptr && at >= begin && at - begin < leading_size_) {
    *offset = static_cast<std::uint32_t>(at - begin);
    return true;
  }
  // Far texts match by their first character only, not by a pointer into their middle.
  const auto it = far_offsets_.find(text);
  if (it == far_offsets_.end()) return false;
  *offset = it->second;
  return true;
}

}  // namespace tk_elf_detail
