// Sections: the section header table, lookup by index, walking, new sections,
// names and string tables.
#include <cstring>
#include <vector>

#include "elf/file.h"
#include "elf/translate.h"
#include "name_copy.h"
#include "stream.h"

namespace {
constexpr std::uint32_t kFirstReservedIndex = SHN_LORESERVE;
}

ELF_SECTION::~ELF_SECTION() {
  while (data_ != nullptr) {
    ELF_DATA* next = data_->next_;
    delete data_;
    data_ = next;
  }
}

ELF_DATA* ELF_SECTION::LastData() const noexcept {
  ELF_DATA* d = data_;
  while (d != nullptr && d->next_ != nullptr) d = d->next_;
  return d;
}

bool ELF::HasSectionTableInFile() const noexcept {
  return header_ && header_->e_shoff != 0 && header_->e_shnum != 0;
}

ELF_SECTION* ELF::AppendSection(std::uint32_t index, Elf32_Shdr* header, bool changed) {
  ELF_SECTION* last = sections_.empty() ? nullptr : &sections_.back();
  ELF_SECTION& section = sections_.emplace_back(ELF_SECTION::Key{}, this, index, header, changed);
  if (last != nullptr) last->next_ = &section;
  return &section;
}

// A section made here: an all-zero header of its own and the changed mark.
ELF_SECTION* ELF::AppendNewSection(std::uint32_t index) {
  MakeAllSections();
  Elf32_Shdr& header = new_headers_.emplace_back();
  return AppendSection(index, &header, true);
}

// Sections are stored in list order, so lookup by index is direct as long as
// indices match positions (they do unless a caller edits e_shnum).
ELF_SECTION* ELF::FindSection(std::uint32_t index) noexcept {
  if (index >= sections_.size() && index < file_sections_) MakeSections(index + kSectionsAtOnce);
  ELF_SECTION* s = sections_.at(index);
  if (s != nullptr && s->index_ == index) return s;
  MakeAllSections();
  for (s = sections_.empty() ? nullptr : &sections_.front(); s != nullptr; s = s->next_) {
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
  // One read straight into the records that the sections keep as their
  // headers: no piecewise reads, no second copy.
  std::unique_ptr<Elf32_Shdr[]> table(new Elf32_Shdr[count]);
  stream_->ReadAt(static_cast<std::uint64_t>(base_) + header_->e_shoff, table.get(), bytes);
  if (stream_->Bad() || stream_->Fail()) throw ELF_ERROR_FILE("Elf error loading section header");
  ToM(elf_type::kShdr, table.get(), table.get(), header_->e_ident[EI_DATA], count);
  sections_.reserve(count);
  shdr_table_ = std::move(table);
  file_sections_ = count;

  // Every name that lies in the copy of the name table is known now; the
  // sections are then made as a walk or a lookup reaches them, each with its
  // name. (No caller can change a header before its section is made, so a
  // name taken then is the name the table gave.) From the first name that
  // does not lie in the copy on, every section is made now and ResolveNames
  // goes on with every check and its error.
  named_ = 0;
  if (CopyNameTable()) {
    const std::uint32_t names = name_copy_->LeadingSize();
    while (named_ < count && shdr_table_[named_].sh_name < names) ++named_;
  }
  if (header_->e_shstrndx == 0 || named_ == count) {
    MakeSections(kSectionsAtOnce);
    return;
  }
  MakeSections(count);
  ResolveNames(named_);
}

// Makes the sections of the table read from the file up to position up_to
// (exclusive), linked in order, with the names that the copy holds. The
// block for all of them is reserved, so this cannot fail.
void ELF::MakeSections(std::uint32_t up_to) noexcept {
  if (up_to > file_sections_) up_to = file_sections_;
  const auto first = static_cast<std::uint32_t>(sections_.size());
  if (first >= up_to) return;
  const std::uint32_t n = up_to - first;
  // One run of sections in a row, each written once, next link included.
  unsigned char* room = sections_.room();
  ELF_SECTION* previous = first == 0 ? nullptr : &sections_.back();
  const char* names = name_copy_ ? name_copy_->Leading() : nullptr;
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t i = first + k;
    Elf32_Shdr& header = shdr_table_[i];
    auto* s = ::new (room + std::size_t{k} * sizeof(ELF_SECTION)) ELF_SECTION(ELF_SECTION::Key{}, this, i, &header, false);
    if (i < named_) s->name_ = names + header.sh_name;
    if (k + 1 < n) s->next_ = reinterpret_cast<ELF_SECTION*>(room + std::size_t{k + 1} * sizeof(ELF_SECTION));
  }
  sections_.commit(n);
  if (previous != nullptr) previous->next_ = std::launder(reinterpret_cast<ELF_SECTION*>(room));
}

// The highest name offset below limit of the sections from position from on.
std::uint32_t ELF::HighestName(std::uint32_t from, std::uint32_t limit) const noexcept {
  std::uint32_t highest = 0;
  for (std::uint32_t i = from; i < file_sections_; ++i) {
    const std::uint32_t offset = shdr_table_[i].sh_name;
    if (offset < limit && offset > highest) highest = offset;
  }
  return highest;
}

// Copies the name table before the sections are made, when every check that
// a name lookup makes on the table itself passes; false leaves every check
// and its error to ResolveNames. A table no larger than the names of this
// many sections can be is read whole, in one read.
bool ELF::CopyNameTable() {
  const std::uint32_t index = header_->e_shstrndx;
  if (index == 0 || index >= header_->e_shnum || index >= kFirstReservedIndex) return false;
  const Elf32_Shdr& h = shdr_table_[index];
  if (h.sh_type != SHT_STRTAB || !stream_ || !RangeInStream(h.sh_offset, h.sh_size)) return false;
  const std::uint32_t limit = tk_elf_detail::NameCopy::LeadingLimit(header_->e_shnum);
  const std::uint32_t highest = h.sh_size <= limit ? h.sh_size : HighestName(0, limit);
  auto copy = std::make_unique<tk_elf_detail::NameCopy>(*stream_, static_cast<std::uint64_t>(base_) + h.sh_offset,
                                                        h.sh_size, index);
  if (!copy->ReadLeading(highest)) return false;
  name_copy_ = std::move(copy);
  return true;
}

// The names of the sections from position from on, looked up in index order
// as GetString would, with its checks and errors in the same order; the
// texts come from a copy of the part of the name table that the names need
// (see NameCopy), not from the whole table's contents.
void ELF::ResolveNames(std::uint32_t from) {
  const std::uint32_t index = header_->e_shstrndx;
  if (index == 0 || from >= sections_.size()) return;
  ELF_SECTION* table = GetSection(index);
  if (!table->ReadsFromFile()) {
    for (ELF_SECTION* s = sections_.at(from); s != nullptr; s = s->next_) {
      if (s->name_ == nullptr) s->name_ = GetString(index, s->header_->sh_name);
    }
    return;
  }
  if (table->header_->sh_type != SHT_STRTAB) throw ELF_ERROR_TYPE("Elf error - not STRTAB section");
  const std::uint32_t size = table->header_->sh_size;
  for (ELF_SECTION* s = sections_.at(from); s != nullptr; s = s->next_) {
    const std::uint32_t offset = s->header_->sh_name;
    if (offset > size) throw ELF_ERROR_EXIST("Elf error - invalid offset in section SHT_STRTAB");
    if (!name_copy_) ReadNameCopy(table, s->index_);
    if (offset == size) throw ELF_ERROR_INTERNAL("Elf internal error - no such data buffer");
    s->name_ = name_copy_->At(offset);
    if (s->name_ == nullptr) throw ELF_ERROR_FILE("Elf error - error read file data");
  }
}

// The checks of reading the table's contents, then the copy of what the
// names from position from on need.
void ELF::ReadNameCopy(ELF_SECTION* table, std::uint32_t from) {
  const Elf32_Shdr& h = *table->header_;
  if (!stream_ || !RangeInStream(h.sh_offset, h.sh_size)) throw ELF_ERROR_FILE("Elf error - error read file data");
  auto copy = std::make_unique<tk_elf_detail::NameCopy>(*stream_, static_cast<std::uint64_t>(base_) + h.sh_offset,
                                                        h.sh_size, table->index_);
  const std::uint32_t highest = HighestName(from, tk_elf_detail::NameCopy::LeadingLimit(header_->e_shnum));
  if (!copy->ReadLeading(highest)) throw ELF_ERROR_FILE("Elf error - error read file data");
  name_copy_ = std::move(copy);
}

// Once the name table's contents are read, the names point into them, as
// names looked up there do. The copy stays: a name handed out before lives
// as long as the file object.
void ELF::MoveNamesInto(std::uint32_t table, const char* contents, std::uint32_t size) noexcept {
  if (!name_copy_ || name_copy_->Source() != table) return;
  MakeAllSections();
  for (ELF_SECTION* s = &sections_.front(); s != nullptr; s = s->next_) {
    std::uint32_t offset = 0;
    if (s->name_ != nullptr && name_copy_->OffsetOf(s->name_, &offset) && offset <= size) {
      s->name_ = contents + offset;
    }
  }
}

// A lookup that reads the table, makes sections, finds a section whose index
// is not its position, or raises.
ELF_SECTION* ELF::GetSectionSlow(std::uint32_t index) {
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

// The first step of a walk, a step past the sections made so far, the end,
// or a foreign section.
ELF_SECTION* ELF::NextSectionSlow(ELF_SECTION* previous) {
  GetEhdr(1);
  if (previous != nullptr) {
    if (previous->owner_ != this) throw ELF_ERROR_TYPE("Elf error - elf does not own section");
    if (previous->next_ == nullptr) MakeSections(static_cast<std::uint32_t>(sections_.size()) + kSectionsAtOnce);
    return previous->next_;
  }
  if (sections_.empty()) {
    if (ReadingMode() && HasSectionTableInFile()) {
      ReadSectionTable();
    } else {
      throw ELF_ERROR_EXIST("Elf error - no sections to get");
    }
  }
  MakeSections(kSectionsAtOnce);
  return sections_.front().next_;
}

ELF_SECTION* ELF::NewSection() {
  GetEhdr(1);
  if (sections_.empty()) {
    if (ReadingMode() && HasSectionTableInFile()) {
      ReadSectionTable();
    } else {
      AppendNewSection(0);
      ELF_SECTION* first = AppendNewSection(1);
      header_->e_shnum = 2;
      return first;
    }
  }
  // e_shnum is 16 bits wide; one more section would wrap it to 0.
  if (header_->e_shnum == 0xFFFF) throw ELF_ERROR_EXIST("Elf error - too many sections");
  ELF_SECTION* section = AppendNewSection(header_->e_shnum);
  ++header_->e_shnum;
  return section;
}

ELF_SECTION* ELF::NewStrtab() {
  GetEhdr(1);
  if (header_->e_shstrndx != 0) {
    throw ELF_ERROR_EXIST("Elf error - ", "section \".shstrtab\" already exist");
  }
  ELF_SECTION* table = NewSection();
  table->header_->sh_name = 0;
  table->header_->sh_type = SHT_STRTAB;
  table->header_->sh_addralign = 1;
  table->header_->sh_entsize = 0;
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
  if (table->header_->sh_type != SHT_STRTAB) throw ELF_ERROR_TYPE("Elf error - not STRTAB section");
  if (offset > table->header_->sh_size) {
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

const char* ELF_SECTION::LookUpName() {
  const Elf32_Ehdr* h = owner_->GetEhdr(1);
  if (h->e_shstrndx == 0 || header_->sh_name == 0) return nullptr;
  name_ = owner_->GetString(h->e_shstrndx, header_->sh_name);
  return name_;
}

const char* ELF_SECTION::SetName(const char* text) {
  Elf32_Ehdr* h = owner_->GetEhdr(1);
  if (name_ != nullptr) throw ELF_ERROR_EXIST("Elf error - name of section already exist");
  if (h->e_shstrndx != 0 && header_->sh_name != 0) {
    owner_->GetString(h->e_shstrndx, header_->sh_name);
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
  header_->sh_name = d->offset_;
  return name_;
}

// Contents come from the file only for sections that the file holds: not for
// sections made by the library and not yet written.
bool ELF_SECTION::ReadsFromFile() const noexcept {
  return owner_->ReadingMode() && data_ == nullptr && !changed_;
}

ELF_DATA* ELF_SECTION::AppendData() {
  auto* d = new ELF_DATA(this);
  owner_->sections_.NoteData();
  ELF_DATA* last = LastData();
  (last != nullptr ? last->next_ : data_) = d;
  return d;
}

void ELF_SECTION::ReadData() {
  ELF& file = *owner_;
  const Elf32_Ehdr* h = file.GetEhdr(1);
  const Elf32_Shdr& header = *header_;
  std::unique_ptr<ELF_DATA> d(new ELF_DATA(this));
  d->version_ = 1;
  d->type_ = elf_type::kByte;
  switch (header.sh_type) {
    case SHT_NULL:
      break;
    case SHT_NOBITS:
      d->size_ = header.sh_size;
      break;
    default: {
      // Refuse contents that lie outside the stream before allocating them.
      if (!file.stream_ || !file.RangeInStream(header.sh_offset, header.sh_size)) {
        throw ELF_ERROR_FILE("Elf error - error read file data");
      }
      // One zero byte beyond the contents ends a last text that lacks its own.
      std::unique_ptr<unsigned char[]> memory(new unsigned char[std::size_t{header.sh_size} + 1]);
      memory[header.sh_size] = 0;
      file.stream_->ReadAt(static_cast<std::uint64_t>(file.base_) + header.sh_offset, memory.get(), header.sh_size);
      if (file.stream_->Bad() || file.stream_->Fail()) {
        throw ELF_ERROR_FILE("Elf error - error read file data");
      }
      switch (header.sh_type) {
        case SHT_SYMTAB: d->type_ = elf_type::kSym; break;
        case SHT_RELA: d->type_ = elf_type::kRela; break;
        case SHT_REL: d->type_ = elf_type::kRel; break;
        default: break;
      }
      d->size_ = header.sh_size;
      d->alignment_ = d->type_ == elf_type::kByte ? 1 : 8;
      if (d->type_ != elf_type::kByte) {
        ELF::ToM(d->type_, memory.get(), memory.get(), h->e_ident[EI_DATA], d->size_ / RecordSize(d->type_));
      }
      d->buffer_ = memory.release();
      file.MoveNamesInto(index_, static_cast<const char*>(d->buffer_), d->size_);
      break;
    }
  }
  owner_->sections_.NoteData();
  data_ = d.release();
}

ELF_DATA* ELF_SECTION::GetData(ELF_DATA* previous) {
  if (index_ == 0) throw ELF_ERROR("Elf error - SHN_UNDEF section don't have data");
  if (ReadsFromFile()) ReadData();
  if (previous == nullptr) return data_;
  if (previous->owner_ != this) throw ELF_ERROR_TYPE("Elf error - section does not own data");
  return previous->next_;
}

ELF_DATA* ELF_SECTION::NewData() {
  if (index_ == 0) throw ELF_ERROR_TYPE("Elf error - SHN_UNDEF section can't have data");
  if (ReadsFromFile()) ReadData();
  return AppendData();
}
