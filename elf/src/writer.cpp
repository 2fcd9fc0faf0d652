// The writer: lays out header, program header table, sections and section
// header table, and writes them (Update 3) or only computes the positions
// (Update 0).
#include <algorithm>
#include <cstring>
#include <fstream>

#include "elf/file.h"
#include "elf/translate.h"
#include "stream.h"

namespace {

constexpr std::uint64_t kMaxImage = 0xFFFFFFFFu;

std::uint32_t AtLeastOne(std::uint32_t alignment) { return alignment == 0 ? 1 : alignment; }

// Smallest multiple of alignment at or above position; positions are kept in
// 64 bits so that an image beyond 32 bits is caught instead of wrapping.
std::uint64_t RoundUp(std::uint64_t position, std::uint32_t alignment) {
  const std::uint64_t a = AtLeastOne(alignment);
  // Works for any alignment, not just powers of two. Position 52 with alignment 8 gives 59 - 3 =
  // 56, and 56 stays 56.
  const std::uint64_t q = position + a - 1 - ((position + a - 1) % a);
  if (q > kMaxImage) throw ELF_ERROR_TYPE("Elf error - file image exceeds 4 GiB");
  return q;
}

void CheckImageSize(std::uint64_t position) {
  if (position > kMaxImage) throw ELF_ERROR_TYPE("Elf error - file image exceeds 4 GiB");
}

}  // namespace

// Loads whatever the new image needs from the old one. Update must call it before it truncates the
// file, since afterwards the old contents are gone.
void ELF::ReadIntoMemory() {
  GetEhdr(1);
  if (header_->e_phnum != 0 && !phdr_) GetPhdr();
  // A file that declares no sections has none to read. (One that declares
  // sections but has no table fails in NextSection: laying it out would
  // otherwise point e_shoff at bytes that are not a section table.)
  if (sections_.empty() && header_->e_shnum == 0) return;
  for (ELF_SECTION* s = NextSection(nullptr); s != nullptr; s = NextSection(s)) {
    // Sections that already hold data or are marked changed keep their present state and are not
    // read from the file.
    if (s->data_ == nullptr && !s->changed_) s->GetData(nullptr);
  }
}

// Converts the record in place, writes it and converts it back. The stream is checked only after
// that, so the caller's record is in host order again even when the write failed. size must match
// the record size of type.
void ELF::WriteRecord(unsigned type, void* record, std::uint32_t size, const char* error) {
  const unsigned encoding = header_->e_ident[EI_DATA];
  ToM(type, record, record, encoding, 1);
  stream_->Write(record, size);
  ToM(type, record, record, encoding, 1);
  if (stream_->Bad() || stream_->Fail()) throw ELF_ERROR_FILE(error);
}

// Fill bytes go to the stream's current write position, so when writing, position must already
// agree with it. When only laying out, nothing but position changes.
void ELF::FillTo(std::uint64_t& position, std::uint64_t target, int command) {
  if (command == elf_cmd::kWrite) {
    const auto fill = static_cast<unsigned char>(fill_ & 0xFF);
    for (std::uint64_t p = position; p < target; ++p) stream_->PutByte(fill);
  }
  position = target;
}

// Assigns offsets, sizes and alignments section by section, advancing position; when writing it
// also emits the contents. Both modes run the same arithmetic, so a layout pass predicts the
// written image. sections_ must not be empty, which Update checks before the call.
void ELF::LayOutSections(std::uint64_t& position, int command) {
  if (!header_) throw ELF_ERROR_EHDR("Elf error - Elf header not loaded or created");
  MakeAllSections();
  const unsigned encoding = header_->e_ident[EI_DATA];
  const bool write = command == elf_cmd::kWrite;
  auto here = [&]() -> std::uint64_t {
    // When writing, the stream's own position counts, taken relative to base_ because the image
    // need not begin at the start of the stream.
    return write ? stream_->WritePosition() - base_ : position;
  };
  for (ELF_SECTION* s = &sections_.front(); s != nullptr; s = s->next_) {
    Elf32_Shdr& sh = *s->header_;
    if (s->index_ == 0) {
      sh.sh_entsize = 0;
      sh.sh_offset = 0;
      sh.sh_size = 0;
      sh.sh_addralign = 0;
    }
    std::uint32_t alignment = AtLeastOne(sh.sh_addralign);
    // The section must start at least as strictly aligned as its most demanding buffer.
    for (ELF_DATA* d = s->data_; d != nullptr; d = d->next_) alignment = std::max(alignment, d->alignment_);
    if (sh.sh_type == SHT_NULL) {
      // Takes no file space; its buffers are not written.
    } else if (sh.sh_type == SHT_NOBITS) {
      sh.sh_addralign = alignment;
      const std::uint64_t start = RoundUp(position, alignment);
      FillTo(position, start, command);
      sh.sh_offset = static_cast<std::uint32_t>(start);
      std::uint64_t sum = 0;
      for (ELF_DATA* d = s->data_; d != nullptr; d = d->next_) {
        const std::uint64_t record = FileSize(d->type_, 1, 1);
        // Each buffer is aligned to at least the size of one record of its type. After 5 single
        // bytes, a buffer of 4-byte words is placed at offset 8, and 8 bytes of it bring the sum
        // to 16.
        d->alignment_ = std::max<std::uint32_t>(AtLeastOne(d->alignment_), static_cast<std::uint32_t>(record));
        sum = RoundUp(sum, d->alignment_);
        d->offset_ = static_cast<std::uint32_t>(sum);
        sum += d->size_;
        CheckImageSize(sum);
      }
      // Without buffer contents the declared sh_size stands, so a zero-initialised section needs
      // no buffers to keep its size. position moves only by the alignment fill, never by sum.
      if (sum != 0) sh.sh_size = static_cast<std::uint32_t>(sum);
    } else {
      position = here();
      sh.sh_addralign = alignment;
      switch (sh.sh_type) {
        case SHT_SYMTAB: sh.sh_entsize = sizeof(Elf32_Sym); sh.sh_addralign = 8; break;
        case SHT_RELA: sh.sh_entsize = sizeof(Elf32_Rela); sh.sh_addralign = 8; break;
        case SHT_REL: sh.sh_entsize = sizeof(Elf32_Rel); sh.sh_addralign = 8; break;
        default: break;
      }
      const std::uint64_t start = RoundUp(position, sh.sh_addralign);
      FillTo(position, start, command);
      sh.sh_offset = static_cast<std::uint32_t>(start);
      for (ELF_DATA* d = s->data_; d != nullptr; d = d->next_) {
        position = here();
        if (d->alignment_ == 0) d->alignment_ = 1;
        // Gaps between buffers count towards the section. If it starts at 56 with 5 bytes, a
        // second buffer with alignment 4 moves from 61 to 64 and gets offset 8; 8 bytes there make
        // sh_size 16.
        const std::uint64_t at = RoundUp(position, d->alignment_);
        FillTo(position, at, command);
        d->offset_ = static_cast<std::uint32_t>(at - sh.sh_offset);
        if (write) {
          if (!d->file_view_) d->XlateToF(d, encoding);
          if (d->buffer_ == nullptr) throw ELF_ERROR_TYPE("Elf error - null xlate dest buffer");
          stream_->Write(d->buffer_, d->size_);
          // The result is kept and thrown only after the conversion to memory view, so a failed
          // write does not skip that step.
          const bool failed = stream_->Bad() || stream_->Fail();
          d->XlateToM(d, encoding);
          if (failed) throw ELF_ERROR_FILE("Elf error saving section");
        }
        position += d->size_;
        CheckImageSize(position);
      }
      sh.sh_size = static_cast<std::uint32_t>(position - sh.sh_offset);
    }
    // A layout pass leaves the mark in place, because the changes have not reached the file yet.
    if (write) s->changed_ = false;
  }
}

// Completes the header, then places program headers, sections and the section header table in that
// order, and returns the image size. kLayOut stores the computed positions in the headers without
// touching the stream's contents, and is allowed on a file opened for reading; kWrite is not.
std::uint32_t ELF::Update(int command) {
  if (command != elf_cmd::kLayOut && command != elf_cmd::kWrite) {
    throw ELF_ERROR_UNKNOWN("Elf error - unknown file Update command");
  }
  if (command_ == elf_cmd::kRead && command == elf_cmd::kWrite) {
    throw ELF_ERROR_TYPE("Elf error - attempt write read only file");
  }
  if (command_ == elf_cmd::kCreate && !header_) {
    throw ELF_ERROR_EHDR("Elf error - elf header not exist");
  }
  if (Kind() != 1) throw ELF_ERROR_TYPE("Elf error - not ELF file");
  if (ReadingMode()) ReadIntoMemory();
  const bool write = command == elf_cmd::kWrite;

  if (write && command_ == elf_cmd::kUpdate && owns_stream_ && has_name_) {
    // Empty the file; the object's own stream stays open and writes the new image.
    std::ofstream empty(name_, std::ios::out | std::ios::trunc | std::ios::binary);
  }
  if (write && command_ == elf_cmd::kCreate && !stream_open_ && file_ != nullptr && has_name_) {
    file_->open(name_, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    // If opening fails, stream_open_ stays false and the check before the first write throws.
    if (file_->is_open()) stream_open_ = true;
  }

  Elf32_Ehdr* h = header_.get();
  if (h->e_ident[EI_CLASS] == ELFCLASS64) throw ELF_ERROR_TYPE("Elf error - unimplemented class 64 bit");
  if (h->e_ident[EI_CLASS] != ELFCLASS32) throw ELF_ERROR_TYPE("Elf error - unknown class");
  // The byte order must be settled before the first record is written, since WriteRecord and
  // LayOutSections take it from here.
  if (h->e_ident[EI_DATA] == ELFDATANONE) h->e_ident[EI_DATA] = ELFDATA2LSB;
  if (h->e_ident[EI_VERSION] > 1) throw ELF_ERROR_TYPE("Elf error - unknown version");
  if (h->e_ident[EI_VERSION] == 0) h->e_ident[EI_VERSION] = 1;
  h->e_ident[EI_MAG0] = ELFMAG0;
  h->e_ident[EI_MAG1] = ELFMAG1;
  h->e_ident[EI_MAG2] = ELFMAG2;
  h->e_ident[EI_MAG3] = ELFMAG3;
  h->e_ehsize = sizeof(Elf32_Ehdr);

  if (write) {
    if (!stream_ || !stream_open_ || stream_->Bad() || stream_->Fail()) {
      throw ELF_ERROR_FILE("Elf file ", NameOrNull(), " error");
    }
    stream_->SeekWrite(base_);
    // This first copy reserves the header's space and moves the write position past it; e_phoff
    // and e_shoff are not known yet. The header is written again at the end.
    WriteRecord(elf_type::kEhdr, h, sizeof(Elf32_Ehdr), "Elf error saving elf header");
  }

  std::uint64_t size = sizeof(Elf32_Ehdr);
  std::uint64_t phoff = 0;
  if (phdr_) {
    if (write) {
      phoff = stream_->WritePosition() - base_;
      // GetPhdr and NewPhdr keep phdr_count_ equal to e_phnum; the loop uses one and the size
      // below the other, so they must stay in step.
      for (std::uint32_t i = 0; i < phdr_count_; ++i) {
        WriteRecord(elf_type::kPhdr, &phdr_[i], sizeof(Elf32_Phdr), "Elf error saving elf program table");
      }
    } else {
      phoff = sizeof(Elf32_Ehdr);
    }
    size = sizeof(Elf32_Ehdr) + static_cast<std::uint64_t>(sizeof(Elf32_Phdr)) * h->e_phnum;
    h->e_phentsize = sizeof(Elf32_Phdr);
  }

  if (!sections_.empty()) LayOutSections(size, command);

  std::uint64_t shoff = size;
  if (write) {
    shoff = stream_->WritePosition() - base_;
    for (const ELF_SECTION* s = sections_.empty() ? nullptr : &sections_.front(); s != nullptr; s = s->next_) {
      // WriteRecord converts in place, so it works on a copy and the section's own header is never
      // in file order.
      Elf32_Shdr copy = *s->header_;
      WriteRecord(elf_type::kShdr, &copy, sizeof copy, "Elf error saving elf section table ");
    }
  }
  size += static_cast<std::uint64_t>(sizeof(Elf32_Shdr)) * h->e_shnum;
  h->e_shentsize = sizeof(Elf32_Shdr);
  // Must come before the offsets are narrowed to 32 bits below.
  CheckImageSize(size);
  // Compares the computed size with what was really written. If e_shnum says 3 but only two
  // section headers are linked, 120 bytes are counted against 80 written, and the update stops
  // before the final header is stored.
  if (write && size != stream_->WritePosition() - base_) {
    throw ELF_ERROR_INTERNAL("Elf internal error - different file size");
  }
  h->e_phoff = static_cast<std::uint32_t>(phoff);
  h->e_shoff = static_cast<std::uint32_t>(shoff);
  if (!write) return static_cast<std::uint32_t>(size);

  // Now that both table offsets are known, the header at the start is overwritten with its final
  // contents.
  stream_->SeekWrite(base_);
  WriteRecord(elf_type::kEhdr, h, sizeof(Elf32_Ehdr), "Elf error saving elf header");
  stream_->Flush();
  // Checked after Flush, because errors from buffered output may only show up there.
  if (stream_->Bad() || stream_->Fail()) throw ELF_ERROR_FILE("Elf error saving file", NameOrNull());
  return static_cast<std::uint32_t>(size);
}
