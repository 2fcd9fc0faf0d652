// The part of a string table that a set of names needs, read without reading
// or allocating the whole table: the leading bytes that hold the names, in
// one read, and, for a name that starts far beyond them, that name alone. A
// table that claims gigabytes while its names sit near its start (a sparse
// or hostile file) so costs what the names cost.
#ifndef TK_ELF_SRC_NAME_COPY_H
#define TK_ELF_SRC_NAME_COPY_H

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "stream.h"

namespace tk_elf_detail {

class NameCopy {
 public:
  // The table's contents lie at position in the stream and hold size bytes;
  // source is the index of the section they belong to.
  NameCopy(Stream& stream, std::uint64_t position, std::uint32_t size, std::uint32_t source)
      : stream_(stream), position_(position), size_(size), source_(source) {}

  // Names that start below this offset are read with the leading bytes; the
  // bound keeps the copy near the size of the names of count sections.
  static std::uint32_t LeadingLimit(std::uint32_t count) noexcept;

  // Reads the leading bytes up to the end of the name that starts at highest
  // (or the table's end: all of it when highest is at least its size). False
  // when the read fails.
  bool ReadLeading(std::uint32_t highest);
  const char* Leading() const noexcept { return leading_.get(); }
  std::uint32_t LeadingSize() const noexcept { return leading_size_; }
  // The zero-terminated text at offset (below the table's size), read on
  // demand when it lies beyond the leading bytes; null when that read fails.
  // The text stays valid while the copy lives.
  const char* At(std::uint32_t offset) { return offset < leading_size_ ? leading_.get() + offset : ReadFar(offset); }
  // The offset of a text that At handed out; false for any other pointer.
  bool OffsetOf(const char* text, std::uint32_t* offset) const;

  std::uint32_t Source() const noexcept { return source_; }

 private:
  const char* ReadFar(std::uint32_t offset);
  // Reads the table's bytes from offset until a zero byte at or after
  // zero_from, or the table's end; the result ends with a zero byte of its
  // own. First reads at least first bytes.
  std::unique_ptr<char[]> ReadText(std::uint32_t offset, std::uint32_t first, std::uint32_t zero_from,
                                   std::uint32_t* length);

  Stream& stream_;
  std::uint64_t position_;
  std::uint32_t size_;
  std::uint32_t source_;
  std::unique_ptr<char[]> leading_;
  std::uint32_t leading_size_ = 0;
  std::unordered_map<std::uint32_t, std::unique_ptr<char[]>> far_;  // by offset
  std::unordered_map<const char*, std::uint32_t> far_offsets_;
};

}  // namespace tk_elf_detail

#endif
