// The ELF32 file object and its sections and data buffers.
//
// An ELF owns its header, program header table, sections (ELF_SECTION) and
// their data buffers (ELF_DATA); everything it returns lives until the object
// is destroyed. Records are kept in the standard layouts with their fields in
// host order (memory view). Every failure is thrown as an ELF_ERROR
// (elf/error.h).
//
// Reading:
//   ELF elf(path, elf_cmd::kRead);           // checks the kind, reads the header
//   const Elf32_Ehdr* h = elf.GetEhdr(1);
//   for (unsigned i = 0; i < h->e_shnum; ++i) {
//     ELF_SECTION* s = elf.GetSection(i);
//     const char* name = s->GetName();       // null: no name
//     ... s->Header().sh_addr ...
//   }
#ifndef TK_ELF_FILE_H
#define TK_ELF_FILE_H

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "elf/error.h"
#include "elf/records.h"

namespace tk_elf_detail {
class Stream;
class NameCopy;
}

class ELF;
class ELF_SECTION;

// One buffer of a section's contents.
class ELF_DATA {
 public:
  ELF_DATA(const ELF_DATA&) = delete;
  ELF_DATA& operator=(const ELF_DATA&) = delete;
  ~ELF_DATA();

  ELF_SECTION* Owner() const noexcept { return owner_; }
  ELF_DATA* Next() const noexcept { return next_; }

  // Contents; null for a buffer that only reserves space or is empty.
  void* Buffer() const noexcept { return buffer_; }
  // Attach the caller's memory of size bytes; the library never frees it.
  void SetBuffer(void* memory, std::uint32_t size);
  // Attach new zeroed memory of size bytes that the library owns and frees.
  void* Allocate(std::uint32_t size);

  unsigned Type() const noexcept { return type_; }
  void SetType(unsigned type) noexcept { type_ = type; }
  std::uint32_t Size() const noexcept { return size_; }
  // Must not exceed the attached memory.
  void SetSize(std::uint32_t size) noexcept { size_ = size; }
  // Position within the section; the writer assigns it.
  std::uint32_t Offset() const noexcept { return offset_; }
  std::uint32_t Alignment() const noexcept { return alignment_; }
  void SetAlignment(std::uint32_t alignment) noexcept { alignment_ = alignment; }
  std::uint32_t Version() const noexcept { return version_; }
  void SetVersion(std::uint32_t version) noexcept { version_ = version; }

  bool FileView() const noexcept { return file_view_; }
  bool CallersMemory() const noexcept { return callers_memory_; }

  // Translate this buffer (memory view) into destination (file view), or back;
  // destination may be this buffer. Returns destination.
  ELF_DATA* XlateToF(ELF_DATA* destination, unsigned encoding);
  ELF_DATA* XlateToM(ELF_DATA* destination, unsigned encoding);

 private:
  friend class ELF;
  friend class ELF_SECTION;
  explicit ELF_DATA(ELF_SECTION* owner) noexcept : owner_(owner) {}
  void ReleaseMemory() noexcept;
  ELF_DATA* Xlate(ELF_DATA* destination, unsigned encoding, bool to_file);

  ELF_SECTION* owner_;
  ELF_DATA* next_ = nullptr;
  bool file_view_ = false;
  bool callers_memory_ = false;
  void* buffer_ = nullptr;
  unsigned type_ = 0;
  std::uint32_t size_ = 0;
  std::uint32_t offset_ = 0;
  std::uint32_t alignment_ = 0;
  std::uint32_t version_ = 1;
};

// One entry of the section header table with its contents.
class ELF_SECTION {
 public:
  // Only the file object makes sections; the key keeps the constructor its own.
  class Key {
    friend class ELF;
    Key() = default;
  };
  // header is the section's record, kept by the file object.
  ELF_SECTION(Key, ELF* owner, std::uint32_t index, Elf32_Shdr* header, bool changed) noexcept
      : header_(header), owner_(owner), index_(index), changed_(changed) {}
  ELF_SECTION(const ELF_SECTION&) = delete;
  ELF_SECTION& operator=(const ELF_SECTION&) = delete;
  ~ELF_SECTION();

  std::uint32_t Index() const noexcept { return index_; }
  // The section's own header record (memory view); may be changed in place.
  Elf32_Shdr& Header() noexcept { return *header_; }
  const Elf32_Shdr& Header() const noexcept { return *header_; }
  ELF* Owner() const noexcept { return owner_; }
  // Set on sections the library creates, cleared once written.
  bool Changed() const noexcept { return changed_; }

  // Null when the file has no section-name table or the section no name.
  const char* GetName() { return name_ != nullptr ? name_ : LookUpName(); }
  // Name a section that has none; adds the text to ".shstrtab".
  const char* SetName(const char* text);
  // First buffer (previous null) or the one after previous; null after the last.
  ELF_DATA* GetData(ELF_DATA* previous = nullptr);
  // Append an empty buffer.
  ELF_DATA* NewData();

 private:
  friend class ELF;
  friend class ELF_DATA;
  const char* LookUpName();
  void ReadData();
  ELF_DATA* AppendData();
  bool ReadsFromFile() const noexcept;

  ELF_DATA* LastData() const noexcept;

  // A section is small and its header lives elsewhere (a read file's headers
  // in the table as read, one block for all): a walk over tens of thousands
  // of sections touches little memory.
  const char* name_ = nullptr;
  Elf32_Shdr* header_;
  ELF_SECTION* next_ = nullptr;
  ELF_DATA* data_ = nullptr;  // first buffer; the section owns the list
  ELF* owner_;
  std::uint32_t index_;
  bool changed_;
};

namespace tk_elf_detail {

// Sections in list order with stable addresses, stored in blocks of many
// sections: a table read from a file is one block of exactly its size, and
// lookup by position is direct within a block.
class SectionList {
 public:
  SectionList() = default;
  SectionList(const SectionList&) = delete;
  SectionList& operator=(const SectionList&) = delete;
  ~SectionList() { clear(); }

  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }
  ELF_SECTION& front() noexcept { return *first_; }
  ELF_SECTION& back() noexcept { return *last_; }
  // The section at a position in list order; null past the end.
  ELF_SECTION* at(std::size_t position) noexcept {
    for (Block& b : blocks_) {
      if (position < b.used) return Slot(b, position);
      position -= b.used;
    }
    return nullptr;
  }

  // Room for n more sections in one block, so that the next n appends
  // cannot fail.
  void reserve(std::size_t n) {
    if (!blocks_.empty() && blocks_.back().capacity - blocks_.back().used >= n) return;
    static_assert(alignof(ELF_SECTION) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 4);
    blocks_.push_back(Block{std::unique_ptr<unsigned char[]>(new unsigned char[n * sizeof(ELF_SECTION)]), n, 0});
  }

  // Memory for n sections in a row at the end of the list, after reserve(n);
  // the caller makes them there and then commits them.
  unsigned char* room() noexcept { return blocks_.back().memory.get() + blocks_.back().used * sizeof(ELF_SECTION); }
  void commit(std::size_t n) noexcept {
    ELF_SECTION* made = Slot(blocks_.back(), blocks_.back().used);
    blocks_.back().used += n;
    size_ += n;
    if (first_ == nullptr) first_ = made;
    last_ = made + (n - 1);
  }

  template <class... Args>
  ELF_SECTION& emplace_back(Args&&... args) {
    // Blocks grow with the list (16 sections, then as many as the list
    // holds), so that a small file costs little and a large one few
    // allocations.
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) reserve(size_ < kSmallest ? kSmallest : size_);
    Block& b = blocks_.back();
    ELF_SECTION* section = ::new (b.memory.get() + b.used * sizeof(ELF_SECTION)) ELF_SECTION(std::forward<Args>(args)...);
    ++b.used;
    ++size_;
    if (first_ == nullptr) first_ = section;
    last_ = section;
    return *section;
  }

  // A section's destructor only frees its data buffers: without any, the
  // blocks go without visiting every section.
  void NoteData() noexcept { any_data_ = true; }

  void clear() noexcept {
    for (Block& b : blocks_) {
      for (std::size_t i = 0; any_data_ && i < b.used; ++i) Slot(b, i)->~ELF_SECTION();
    }
    any_data_ = false;
    blocks_.clear();
    size_ = 0;
    first_ = last_ = nullptr;
  }

 private:
  struct Block {
    std::unique_ptr<unsigned char[]> memory;
    std::size_t capacity;
    std::size_t used;
  };
  static ELF_SECTION* Slot(Block& b, std::size_t i) noexcept {
    return std::launder(reinterpret_cast<ELF_SECTION*>(b.memory.get() + i * sizeof(ELF_SECTION)));
  }
  static constexpr std::size_t kSmallest = 16;
  std::vector<Block> blocks_;
  std::size_t size_ = 0;
  ELF_SECTION* first_ = nullptr;
  ELF_SECTION* last_ = nullptr;
  bool any_data_ = false;
};

}  // namespace tk_elf_detail

class ELF {
 public:
  // Open a named file: command 1 read, 2 update, 3 create (at the first write).
  ELF(const char* name, int command);
  // Read an image held in memory, in place (command must be 1). The caller
  // keeps the buffer valid and unchanged while the object lives.
  ELF(const void* data, std::uint32_t size, int command);
  // Work on the caller's stream, with the image starting at base_offset. The
  // caller keeps owning the stream.
  ELF(std::iostream* stream, const char* name, std::uint32_t base_offset, int command);
  ELF(const ELF&) = delete;
  ELF& operator=(const ELF&) = delete;
  ~ELF();

  // 1: ELF, 2: library archive, 0: anything else.
  int Kind();
  Elf32_Ehdr* GetEhdr(std::uint16_t processor) { return header_ ? header_.get() : ReadEhdr(processor); }
  Elf32_Ehdr* NewEhdr(std::uint16_t processor);
  // Copies e_ident into buffer, or into a new unsigned char[16] that the
  // caller releases with delete[] when buffer is null.
  unsigned char* GetIdent(unsigned char* buffer = nullptr);
  void SetFill(int value) noexcept { fill_ = value; }

  // Sections.
  ELF_SECTION* GetSection(std::uint32_t index) {
    // A lookup of a section already made needs no call.
    if (index < sections_.size() && index < header_->e_shnum && index < SHN_LORESERVE) {
      ELF_SECTION* s = sections_.at(index);
      if (s->index_ == index) return s;
    }
    return GetSectionSlow(index);
  }
  ELF_SECTION* NextSection(ELF_SECTION* previous) {
    // A step of a walk needs no call; a section of this object means that the
    // header and the section list exist.
    if (previous != nullptr && previous->owner_ == this && previous->next_ != nullptr) return previous->next_;
    return NextSectionSlow(previous);
  }
  ELF_SECTION* NewSection();
  ELF_SECTION* NewStrtab();
  const char* GetString(std::uint32_t section_index, std::uint32_t offset);

  // Program header table and segments.
  Elf32_Phdr* GetPhdr();
  Elf32_Phdr* NewPhdr(std::uint16_t count);
  void LoadSegment(const Elf32_Phdr* header, void* buffer, bool no_zero_fill);
  // Where a segment's file bytes lie when the object reads a file it opened
  // itself: that file's descriptor (open while the object lives) and the
  // absolute position, so that a caller may send them on without a copy.
  // False for an image in memory or a caller's stream. Whether the file
  // holds the bytes is not checked.
  bool SegmentInFile(const Elf32_Phdr* header, int& descriptor, std::uint64_t& position) const noexcept;

  // Lay out (command 0) or lay out and write (command 3); returns the size of
  // the file image.
  std::uint32_t Update(int command);

  // Translate count records of a data type from source to destination (the
  // same buffer for an in-place translation); its own inverse.
  static void ToM(unsigned type, void* destination, const void* source, unsigned encoding,
                  std::uint32_t count);

 private:
  friend class ELF_SECTION;
  friend class ELF_DATA;

  // Which kinds the first header read refuses as an unknown file type; the
  // other kinds but ELF are "not ELF file".
  enum class HeaderCheck { kNotElfUnlessElf, kUnknownUnlessElfOrArchive, kUnknownUnlessElf };

  void OpenByName(int command);
  void OpenChecks();
  Elf32_Ehdr* ReadEhdr(std::uint16_t processor);
  Elf32_Ehdr* ReadHeader(std::uint16_t processor, HeaderCheck check);
  ELF_SECTION* NextSectionSlow(ELF_SECTION* previous);
  ELF_SECTION* GetSectionSlow(std::uint32_t index);
  bool HasSectionTableInFile() const noexcept;
  void ReadSectionTable();
  bool CopyNameTable();
  std::uint32_t HighestName(std::uint32_t from, std::uint32_t limit) const noexcept;
  void ResolveNames(std::uint32_t from);
  void ReadNameCopy(ELF_SECTION* table, std::uint32_t from);
  void MoveNamesInto(std::uint32_t table, const char* contents, std::uint32_t size) noexcept;
  // Sections of the table read from the file are made as they are reached,
  // this many at a time, so that a walk finds each one still in the cache.
  static constexpr std::uint32_t kSectionsAtOnce = 256;
  void MakeSections(std::uint32_t up_to) noexcept;
  void MakeAllSections() noexcept { MakeSections(file_sections_); }
  ELF_SECTION* AppendSection(std::uint32_t index, Elf32_Shdr* header, bool changed);
  ELF_SECTION* AppendNewSection(std::uint32_t index);
  static std::unique_ptr<Elf32_Ehdr> DefaultHeader(std::uint16_t processor);
  ELF_SECTION* FindSection(std::uint32_t index) noexcept;
  bool ReadingMode() const noexcept;
  std::uint64_t StreamSize();
  bool RangeInStream(std::uint64_t offset, std::uint64_t size);
  void ReadIntoMemory();
  void WriteRecord(unsigned type, void* record, std::uint32_t size, const char* error);
  void FillTo(std::uint64_t& position, std::uint64_t target, int command);
  void LayOutSections(std::uint64_t& position, int command);
  const char* NameOrNull() const noexcept { return has_name_ ? name_.c_str() : nullptr; }

  std::unique_ptr<Elf32_Ehdr> header_;
  std::unique_ptr<Elf32_Phdr[]> phdr_;
  std::uint32_t phdr_count_ = 0;
  std::unique_ptr<Elf32_Shdr[]> shdr_table_;  // the section header table as read
  std::uint32_t file_sections_ = 0;           // its entries
  std::uint32_t named_ = 0;                   // leading entries named from name_copy_
  std::deque<Elf32_Shdr> new_headers_;        // headers of sections made here
  // The part of the section-name table that the names read with the table
  // point into (until that table's contents are read, then into those).
  std::unique_ptr<tk_elf_detail::NameCopy> name_copy_;
  tk_elf_detail::SectionList sections_;  // index order, linked by next_
  int command_;
  std::string name_;
  bool has_name_ = false;
  bool stream_open_ = false;
  bool owns_stream_ = false;
  int fill_ = 0;
  std::uint32_t base_ = 0;
  std::unique_ptr<tk_elf_detail::Stream> stream_;
  std::fstream* file_ = nullptr;  // the owned file stream when opened by name
};

// e_flags code of the processor argument unless override is nonzero.
std::uint32_t ProcessorCode(std::uint16_t processor, std::uint32_t override_code);
// Low 16 bits of e_flags of a VX header.
std::uint16_t GetProcessor(const Elf32_Ehdr* header);
// Stores the processor's code in e_flags and the VX machine number.
std::uint16_t SetProcessor(Elf32_Ehdr* header, std::uint16_t processor);

// Default sh_flags of a standard section name.
std::uint32_t SectionFlags(const char* name);
// Hash of the System V ABI over the name's bytes.
std::uint32_t Hash(const char* name);

#endif
