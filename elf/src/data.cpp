// Data buffers of a section and their translation between views.
#include <cstddef>

#include "elf/file.h"
#include "elf/translate.h"

ELF_DATA::~ELF_DATA() { ReleaseMemory(); }

void ELF_DATA::ReleaseMemory() noexcept {
  // Only memory from Allocate is deleted; the caller's is just dropped. Resetting both fields lets
  // this run again, as deleting null does nothing.
  if (!callers_memory_) delete[] static_cast<unsigned char*>(buffer_);
  buffer_ = nullptr;
  callers_memory_ = false;
}

void ELF_DATA::SetBuffer(void* memory, std::uint32_t size) {
  ReleaseMemory();
  buffer_ = memory;
  size_ = size;
  callers_memory_ = true;
}

void* ELF_DATA::Allocate(std::uint32_t size) {
  // One extra zero byte, so that text in the buffer is always terminated.
  auto* memory = new unsigned char[std::size_t{size} + 1]();
  // The old buffer goes only after the new allocation succeeded: if new throws, buffer and size
  // stay as they were.
  ReleaseMemory();
  buffer_ = memory;
  size_ = size;
  callers_memory_ = false;
  return memory;
}

ELF_DATA* ELF_DATA::XlateToF(ELF_DATA* destination, unsigned encoding) {
  return Xlate(destination, encoding, true);
}

ELF_DATA* ELF_DATA::XlateToM(ELF_DATA* destination, unsigned encoding) {
  return Xlate(destination, encoding, false);
}

// The checks here run before ToM writes anything, so a translation they refuse leaves both buffers
// unchanged.
ELF_DATA* ELF_DATA::Xlate(ELF_DATA* destination, unsigned encoding, bool to_file) {
  if (destination == nullptr) throw ELF_ERROR_TYPE("Elf error - null xlate data");
  if (destination->buffer_ == nullptr) throw ELF_ERROR_TYPE("Elf error - null xlate dest buffer");
  if (buffer_ == nullptr) throw ELF_ERROR_TYPE("Elf error - null xlate src buffer");
  if (destination->type_ != type_) {
    throw ELF_ERROR_TYPE("Elf error - incompatible types in XlateToF");
  }
  if (size_ > destination->size_) {
    throw ELF_ERROR_OVERFLOW("Elf error - destination buffer overflow");
  }
  if (encoding > 2) throw ELF_ERROR_UNKNOWN("Elf error - unknown data encoding");
  if (version_ != 1 || destination->version_ != 1) {
    throw ELF_ERROR_UNKNOWN("Elf error - unknown version");
  }
  if (to_file && file_view_) {
    throw ELF_ERROR_TYPE("Elf error - attempting translate file view to file view");
  }
  if (!to_file && !file_view_) {
    throw ELF_ERROR_TYPE("Elf error - attempting translate mem view to mem view");
  }
  const unsigned type = type_ == elf_type::kNone ? elf_type::kByte : type_;
  // RecordSize returns 0 for a code outside 1..15, which the next check must catch before the
  // division below.
  const std::uint32_t record = RecordSize(type);
  if (record == 0) throw ELF_ERROR_TYPE("Elf error - unknown type in ELF::ToM");
  // ToM counts records, not bytes: 48 bytes of kSym are 48 / 16 = 3 records.
  ELF::ToM(type, destination->buffer_, buffer_, encoding, size_ / record);
  destination->size_ = size_;
  // When destination is this same buffer, the flag records that its bytes are now translated, so a
  // second call in the same direction is refused instead of swapping them back.
  destination->file_view_ = to_file;
  return destination;
}
