// Program header table and loading of program segments.
#include <cstring>

#include "elf/file.h"
#include "stream.h"

// The first successful call reads the table and keeps it in phdr_; later calls return the same
// pointer, which NewPhdr invalidates.
Elf32_Phdr* ELF::GetPhdr() {
  if (!header_) GetEhdr(1);
  if (phdr_) return phdr_.get();
  if (header_->e_phoff == 0 || command_ == elf_cmd::kCreate) {
    throw ELF_ERROR_EXIST("Elf error program header table not exist");
  }
  const std::uint32_t count = header_->e_phnum;
  const std::uint64_t table = static_cast<std::uint64_t>(count) * sizeof(Elf32_Phdr);
  std::uint64_t bytes = static_cast<std::uint64_t>(count) * header_->e_phentsize;
  // Caps the read at the buffer's size, because e_phentsize comes from the file. Three entries
  // declared as 40 bytes give 120, cut to the 96 that three records occupy.
  if (bytes > table) bytes = table;
  // The bytes to read must lie in the stream, and the table may not be larger
  // than the stream: no allocation beyond what the image can justify.
  if (!stream_ || !RangeInStream(header_->e_phoff, bytes) || table > StreamSize()) {
    throw ELF_ERROR_FILE("Elf error reading file", NameOrNull());
  }
  std::unique_ptr<Elf32_Phdr[]> records(new Elf32_Phdr[count]());
  stream_->ReadAt(static_cast<std::uint64_t>(base_) + header_->e_phoff, records.get(), bytes);
  if (stream_->Bad() || stream_->Fail()) throw ELF_ERROR_FILE("Elf error reading file", NameOrNull());
  ToM(elf_type::kPhdr, records.get(), records.get(), header_->e_ident[EI_DATA], count);
  // Stored only once read and converted, so an exception before this leaves phdr_ empty and the
  // next call starts over.
  phdr_ = std::move(records);
  phdr_count_ = count;
  return phdr_.get();
}

Elf32_Phdr* ELF::NewPhdr(std::uint16_t count) {
  if (!header_) GetEhdr(1);
  // The old table and both counts go first: if the allocation throws, the object is left with a
  // consistent empty table.
  phdr_.reset();
  phdr_count_ = 0;
  header_->e_phnum = 0;
  phdr_.reset(new Elf32_Phdr[count]());
  phdr_count_ = count;
  header_->e_phnum = count;
  header_->e_phentsize = sizeof(Elf32_Phdr);
  return phdr_.get();
}

void ELF::LoadSegment(const Elf32_Phdr* header, void* buffer, bool no_zero_fill) {
  if (!stream_) throw ELF_ERROR_FILE("Elf Error - can not load program segment");
  if (header == nullptr) throw ELF_ERROR_TYPE("Elf Error - invalid size of segment");
  // Without file bytes nothing is read, so condition flags left by an earlier operation are not
  // examined either.
  if (header->p_filesz != 0) {
    stream_->ReadAt(static_cast<std::uint64_t>(base_) + header->p_offset, buffer, header->p_filesz);
    if (stream_->Bad()) {
      throw ELF_ERROR_FILE("Elf Error program segment reading returned status 'bad'");
    }
    if (stream_->Fail()) {
      throw ELF_ERROR_FILE("Elf Error program segment reading returned status 'fail'");
    }
    if (stream_->Eof()) {
      throw ELF_ERROR_FILE("Elf Error program segment reading returned status 'end of file'");
    }
  }
  if (header->p_memsz < header->p_filesz) throw ELF_ERROR_TYPE("Elf Error - invalid size of segment");
  // The part of the segment beyond its file bytes must read as zero: p_filesz 100 and p_memsz 160
  // clear bytes 100 to 159. The buffer then needs room for p_memsz bytes.
  if (!no_zero_fill && header->p_memsz > header->p_filesz) {
    std::memset(static_cast<unsigned char*>(buffer) + header->p_filesz, 0,
                header->p_memsz - header->p_filesz);
  }
}

// Succeeds only for a stream with a descriptor; otherwise both outputs stay untouched. The stream
// still owns the descriptor and closes it on destruction, so the caller must not.
bool ELF::SegmentInFile(const Elf32_Phdr* header, int& descriptor, std::uint64_t& position) const noexcept {
  if (header == nullptr || !stream_ || stream_->Descriptor() < 0) return false;
  descriptor = stream_->Descriptor();
  position = static_cast<std::uint64_t>(base_) + header->p_offset;
  return true;
}
