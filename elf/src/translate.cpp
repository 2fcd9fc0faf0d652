// Translation kernel between memory view (host order, little-endian host) and
// file view (the order that EI_DATA names).
#include "elf/translate.h"

#include <atomic>
#include <cstring>

#include "elf/error.h"
#include "elf/file.h"
#include "elf/records.h"

namespace {

// Field layout per data type: 'i' 16 identification bytes, 'b' a byte,
// 'h' a 16-bit field, 'w' a 32-bit field.
const char* Layout(unsigned type) noexcept {
  switch (type) {
    case 1: case 2: case 5: case 6: return "w";
    case 3: return "b";
    case 4: return "h";
    case 7: return "ihhwwwwwhhhhhh";
    case 8: return "wwwwwwww";
    case 9: return "wwwwwwwwww";
    case 10: return "wwwbbh";
    case 11: return "ww";
    case 12: return "www";
    case 13: return "iwhhhh";
    case 14: return "wwwww";
    case 15: return "www";
    default: return nullptr;
  }
}

std::size_t FieldSize(char field) noexcept {
  switch (field) {
    case 'i': return 16;
    case 'h': return 2;
    case 'w': return 4;
    default: return 1;
  }
}

// Working record layout version; 0 until set. Every writer stores 1.
std::atomic<std::uint32_t> working_version{0};

}  // namespace

// Returns 0 for an unknown type; no known layout has that size, so FileSize can use it as the
// error sign.
std::uint32_t RecordSize(unsigned type) noexcept {
  const char* layout = Layout(type);
  if (layout == nullptr) return 0;
  std::uint32_t size = 0;
  for (const char* f = layout; *f != '\0'; ++f) size += static_cast<std::uint32_t>(FieldSize(*f));
  return size;
}

// Reversing bytes is its own inverse, so the same call converts either way; ELF::WriteRecord
// relies on this. Source and destination may be identical, but for types other than bytes they
// must not partly overlap.
void ELF::ToM(unsigned type, void* destination, const void* source, unsigned encoding,
              std::uint32_t count) {
  // This exit precedes the type check, so an unknown type does not throw here.
  if (destination == source && encoding == 1) return;
  const char* layout = Layout(type);
  if (layout == nullptr) throw ELF_ERROR_TYPE("Elf error - unknown type in ELF::ToM");
  auto* out = static_cast<unsigned char*>(destination);
  const auto* in = static_cast<const unsigned char*>(source);
  if (type == elf_type::kByte) {
    if (out != in && count != 0) std::memmove(out, in, count);
    return;
  }
  const bool reverse = encoding > 1;
  for (std::uint32_t r = 0; r < count; ++r) {
    for (const char* f = layout; *f != '\0'; ++f) {
      const std::size_t n = FieldSize(*f);
      unsigned char field[16];
      std::memcpy(field, in, n);  // through a copy: in place works too
      // Only multi-byte numbers depend on the order: 12 34 becomes 34 12, while identification
      // bytes are copied as they stand.
      if (reverse && (*f == 'h' || *f == 'w')) {
        for (std::size_t k = 0; k < n; ++k) out[k] = field[n - 1 - k];
      } else {
        std::memcpy(out, field, n);
      }
      in += n;
      out += n;
    }
  }
}

std::uint64_t FileSize(unsigned type, std::uint32_t count, std::uint32_t version) {
  // An unsupported version gives 0 before the type is looked at; version 0 computes the size
  // without setting the working version.
  if (version > 1) return 0;
  if (version == 1) working_version.store(1, std::memory_order_relaxed);
  const std::uint32_t size = RecordSize(type);
  if (size == 0) throw ELF_ERROR_TYPE("Elf error - unknown type in ELF::ToM");
  return static_cast<std::uint64_t>(count) * size;
}

std::uint32_t Version(std::uint32_t version) {
  if (version == 0) return 1;
  if (version > 1) return 0;
  // Relaxed order is enough because no other data is published through this value.
  const std::uint32_t before = working_version.exchange(1, std::memory_order_relaxed);
  return before == 0 ? 1 : before;
}

// Advances both pointers, so consecutive calls write consecutive fields; bytes needs no alignment.
void PutHalf(unsigned char*& bytes, const std::uint16_t*& value, unsigned encoding) {
  const std::uint16_t v = *value;
  if (encoding > 1) {
    bytes[0] = static_cast<unsigned char>(v >> 8);
    bytes[1] = static_cast<unsigned char>(v);
  } else {
    bytes[0] = static_cast<unsigned char>(v);
    bytes[1] = static_cast<unsigned char>(v >> 8);
  }
  bytes += 2;
  ++value;
}

void PutWord(unsigned char*& bytes, const std::uint32_t*& value, unsigned encoding) {
  const std::uint32_t v = *value;
  for (int k = 0; k < 4; ++k) {
    // With encoding 2 the shifts run 24, 16, 8, 0, so 0x11223344 is stored as 11 22 33 44;
    // otherwise they run upwards and give 44 33 22 11.
    const int shift = encoding > 1 ? 8 * (3 - k) : 8 * k;
    bytes[k] = static_cast<unsigned char>(v >> shift);
  }
  bytes += 4;
  ++value;
}
