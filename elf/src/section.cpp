// Sections: the section header table, lookup by index, walking, new sections,
// names and string tables.
#include <cstring>
#include <vector>

#include "elf/file.h"
#include "elf/translate.h"
#include "stream.h"

namespace {
constexpr std::uint32_t kFirstReservedIndex = 0xFF00;  // SHN_LORESERVE
}

ELF_SECTION::ELF_SECTION(Key, ELF* owner, std::uint32_t index, const Elf32_Shdr& header,
                         bool changed) noexcept
    : index_(index), changed_(changed), header_(header), owner_(owner) {}

ELF_SECTION::~ELF_SECTION() = default;

bool ELF::HasSectionTableInFile() const noexcept {
  return header_ && header_->e_shoff != 0 && header_->e_shnum != 0;
}

ELF_SECTION* ELF::AppendSection(std::uint32_t index, const Elf32_Shdr& header, bool changed) {
  ELF_SECTION* last = sections_.empty() ? nullptr : &sections_.back();
  ELF_SECTION& section = sections_.emplace_back(ELF_SECTION::Key{}, this, index, header, changed);
  if (last != nullptr) last->next_ = &section;
  return &section;
}

// Sections are kept in a vector in list order, so lookup by index is direct
// as long as indices match positions (they do unless a caller edits e_shnum).
ELF_SECTION* ELF::FindSection(std::uint32_t index) noexcept {
  if (index < sections_.size() && sections_[index].index_ == index) {
    return &sections_[index];
  }
  for (ELF_SECTION* s : sections_.items()) {
    if (s->index_ == index) return s;
  }
  return nullptr;
}

void ELF::ReadSectionTable() {
  const std::uint32_t count = header_->e_shnum;
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * sizeof(Elf32_Shdr);
  // A table that does not fit in the stream is refused before anything is
  // allocated for it.
  if (!stream_ || !RangeInStream(header_->e_shoff, bytes)) {
    throw ELF_ERROR_FILE("Elf error loading section header");
  }
  // Read in pieces straight into the sections: no second copy of a table
  // that may hold 65,000 entries.
  constexpr std::uint32_t kPiece = 256;
  Elf32_Shdr piece[kPiece];
  for (std::uint32_t first = 0; first < count; first += kPiece) {
    const std::uint32_t n = count - first < kPiece ? count - first : kPiece;
    stream_->ReadAt(static_cast<std::uint64_t>(base_) + header_->e_shoff + std::uint64_t{first} * sizeof(Elf32_Shdr),
                    piece, std::size_t{n} * sizeof(Elf32_Shdr));
    if (stream_->Bad() || stream_->Fail()) {
      sections_.clear();
      throw ELF_ERROR_FILE("Elf error loading section header");
    }
    ToM(elf_type::kShdr, piece, piece, header_->e_ident[EI_DATA], n);
    for (std::uint32_t i = 0; i < n; ++i) AppendSection(first + i, piece[i], false);
  }
  ResolveNames();
}

void ELF::ResolveNames() {
  const std::uint32_t table = header_->e_shstrndx;
  if (table == 0) return;
  for (ELF_SECTION* s : sections_.items()) {
    if (s->name_ == nullptr) s->name_ = GetString(table, s->header_.sh_name);
  }
}

ELF_SECTION* ELF::GetSection(std::uint32_t index) {
  GetEhdr(1);
  if (sections_.empty()) {
    if (ReadingMode() && HasSectionTableInFile()) {
      ReadSectionTable();
    } else {
      throw ELF_ERROR_EXIST("Elf error - no sections in file");
    }
  }
  if (index >= header_->e_shnum) throw ELF_ERROR_EXIST("Elf error - section not exist");
  if (index >= kFirstReservedIndex) throw ELF_ERROR_EXIST("Elf error - request non-phisical section");
  ELF_SECTION* section = FindSection(index);
  if (section == nullptr) throw ELF_ERROR_INTERNAL("Elf internal error: section not found.");
  return section;
}

ELF_SECTION* ELF::NextSection(ELF_SECTION* previous) {
  GetEhdr(1);
  if (previous != nullptr) {
    if (previous->owner_ != this) throw ELF_ERROR_TYPE("Elf error - elf does not own section");
    return previous->next_;
  }
  if (sections_.empty()) {
    if (ReadingMode() && HasSectionTableInFile()) {
      ReadSectionTable();
    } else {
      throw ELF_ERROR_EXIST("Elf error - no sections to get");
    }
  }
  return sections_.front().next_;
}

ELF_SECTION* ELF::NewSection() {
  GetEhdr(1);
  Elf32_Shdr zero;
  std::memset(&zero, 0, sizeof zero);
  if (sections_.empty()) {
    if (ReadingMode() && HasSectionTableInFile()) {
      ReadSectionTable();
    } else {
      AppendSection(0, zero, true);
      ELF_SECTION* first = AppendSection(1, zero, true);
      header_->e_shnum = 2;
      return first;
    }
  }
  // e_shnum is 16 bits wide; one more section would wrap it to 0.
  if (header_->e_shnum == 0xFFFF) throw ELF_ERROR_EXIST("Elf error - too many sections");
  ELF_SECTION* section = AppendSection(header_->e_shnum, zero, true);
  ++header_->e_shnum;
  return section;
}

ELF_SECTION* ELF::NewStrtab() {
  GetEhdr(1);
  if (header_->e_shstrndx != 0) {
    throw ELF_ERROR_EXIST("Elf error - ", "section \".shstrtab\" already exist");
  }
  ELF_SECTION* table = NewSection();
  table->header_.sh_name = 0;
  table->header_.sh_type = SHT_STRTAB;
  table->header_.sh_addralign = 1;
  table->header_.sh_entsize = 0;
  header_->e_shstrndx = static_cast<std::uint16_t>(table->index_);
  ELF_DATA* empty = table->NewData();
  empty->Allocate(1);
  empty->type_ = elf_type::kByte;
  empty->alignment_ = 1;
  empty->version_ = 1;
  table->SetName(".shstrtab");
  return table;
}

const char* ELF::GetString(std::uint32_t section_index, std::uint32_t offset) {
  ELF_SECTION* table = GetSection(section_index);
  if (table->header_.sh_type != SHT_STRTAB) throw ELF_ERROR_TYPE("Elf error - not STRTAB section");
  if (offset > table->header_.sh_size) {
    throw ELF_ERROR_EXIST("Elf error - invalid offset in section SHT_STRTAB");
  }
  for (ELF_DATA* d = table->GetData(nullptr); d != nullptr; d = d->next_) {
    if (static_cast<std::uint64_t>(d->offset_) + d->size_ > offset) {
      // A buffer without memory or one that starts after the offset holds no
      // text for it.
      if (d->buffer_ == nullptr || offset < d->offset_) break;
      return static_cast<const char*>(d->buffer_) + (offset - d->offset_);
    }
  }
  throw ELF_ERROR_INTERNAL("Elf internal error - no such data buffer");
}

const char* ELF_SECTION::GetName() {
  if (name_ != nullptr) return name_;
  const Elf32_Ehdr* h = owner_->GetEhdr(1);
  if (h->e_shstrndx == 0 || header_.sh_name == 0) return nullptr;
  name_ = owner_->GetString(h->e_shstrndx, header_.sh_name);
  return name_;
}

const char* ELF_SECTION::SetName(const char* text) {
  Elf32_Ehdr* h = owner_->GetEhdr(1);
  if (name_ != nullptr) throw ELF_ERROR_EXIST("Elf error - name of section already exist");
  if (h->e_shstrndx != 0 && header_.sh_name != 0) {
    owner_->GetString(h->e_shstrndx, header_.sh_name);
    throw ELF_ERROR_EXIST("Elf error - name of section already exist");
  }
  if (index_ == 0) throw ELF_ERROR_TYPE("Elf error - SHN_UNDEF section can't have name");
  if (text == nullptr) text = "";
  if (h->e_shstrndx == 0) owner_->NewStrtab();
  ELF_SECTION* table = owner_->GetSection(h->e_shstrndx);
  ELF_DATA* d = table->NewData();
  const std::size_t length = std::strlen(text);
  if (length >= 0xFFFFFFFFu) throw ELF_ERROR_TYPE("Elf error - name too long");
  auto* memory = static_cast<char*>(d->Allocate(static_cast<std::uint32_t>(length + 1)));
  std::memcpy(memory, text, length + 1);
  d->type_ = elf_type::kByte;
  d->alignment_ = 1;
  d->version_ = 1;
  name_ = memory;
  owner_->Update(elf_cmd::kLayOut);
  header_.sh_name = d->offset_;
  return name_;
}

// Contents come from the file only for sections that the file holds: not for
// sections made by the library and not yet written.
bool ELF_SECTION::ReadsFromFile() const noexcept {
  return owner_->ReadingMode() && data_.empty() && !changed_;
}

ELF_DATA* ELF_SECTION::AppendData() {
  std::unique_ptr<ELF_DATA> d(new ELF_DATA(this));
  ELF_DATA* raw = d.get();
  if (!data_.empty()) data_.back()->next_ = raw;
  data_.push_back(std::move(d));
  return raw;
}

void ELF_SECTION::ReadData() {
  ELF& file = *owner_;
  const Elf32_Ehdr* h = file.GetEhdr(1);
  std::unique_ptr<ELF_DATA> d(new ELF_DATA(this));
  d->version_ = 1;
  d->type_ = elf_type::kByte;
  switch (header_.sh_type) {
    case SHT_NULL:
      break;
    case SHT_NOBITS:
      d->size_ = header_.sh_size;
      break;
    default: {
      // Refuse contents that lie outside the stream before allocating them.
      if (!file.stream_ || !file.RangeInStream(header_.sh_offset, header_.sh_size)) {
        throw ELF_ERROR_FILE("Elf error - error read file data");
      }
      // One zero byte beyond the contents ends a last text that lacks its own.
      std::unique_ptr<unsigned char[]> memory(new unsigned char[std::size_t{header_.sh_size} + 1]());
      file.stream_->ReadAt(static_cast<std::uint64_t>(file.base_) + header_.sh_offset, memory.get(),
                           header_.sh_size);
      if (file.stream_->Bad() || file.stream_->Fail()) {
        throw ELF_ERROR_FILE("Elf error - error read file data");
      }
      switch (header_.sh_type) {
        case SHT_SYMTAB: d->type_ = elf_type::kSym; break;
        case SHT_RELA: d->type_ = elf_type::kRela; break;
        case SHT_REL: d->type_ = elf_type::kRel; break;
        default: break;
      }
      d->size_ = header_.sh_size;
      d->alignment_ = d->type_ == elf_type::kByte ? 1 : 8;
      if (d->type_ != elf_type::kByte) {
        ELF::ToM(d->type_, memory.get(), memory.get(), h->e_ident[EI_DATA],
                 d->size_ / RecordSize(d->type_));
      }
      d->buffer_ = memory.release();
      break;
    }
  }
  data_.push_back(std::move(d));
}

ELF_DATA* ELF_SECTION::GetData(ELF_DATA* previous) {
  if (index_ == 0) throw ELF_ERROR("Elf error - SHN_UNDEF section don't have data");
  if (ReadsFromFile()) ReadData();
  if (previous == nullptr) return data_.empty() ? nullptr : data_.front().get();
  if (previous->owner_ != this) throw ELF_ERROR_TYPE("Elf error - section does not own data");
  return previous->next_;
}

ELF_DATA* ELF_SECTION::NewData() {
  if (index_ == 0) throw ELF_ERROR_TYPE("Elf error - SHN_UNDEF section can't have data");
  if (ReadsFromFile()) ReadData();
  return AppendData();
}
