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
  ELF_SECTION(Key, ELF* owner, std::uint32_t index, const Elf32_Shdr& header, bool changed) noexcept;
  ELF_SECTION(const ELF_SECTION&) = delete;
  ELF_SECTION& operator=(const ELF_SECTION&) = delete;
  ~ELF_SECTION();

  std::uint32_t Index() const noexcept { return index_; }
  // The section's own header record (memory view); may be changed in place.
  Elf32_Shdr& Header() noexcept { return header_; }
  const Elf32_Shdr& Header() const noexcept { return header_; }
  ELF* Owner() const noexcept { return owner_; }
  // Set on sections the library creates, cleared once written.
  bool Changed() const noexcept { return changed_; }

  // Null when the file has no section-name table or the section no name.
  const char* GetName();
  // Name a section that has none; adds the text to ".shstrtab".
  const char* SetName(const char* text);
  // First buffer (previous null) or the one after previous; null after the last.
  ELF_DATA* GetData(ELF_DATA* previous = nullptr);
  // Append an empty buffer.
  ELF_DATA* NewData();

 private:
  friend class ELF;
  friend class ELF_DATA;
  void ReadData();
  ELF_DATA* AppendData();
  bool ReadsFromFile() const noexcept;

  const char* name_ = nullptr;
  std::uint32_t index_;
  bool changed_;
  ELF_SECTION* next_ = nullptr;
  std::vector<std::unique_ptr<ELF_DATA>> data_;  // in list order
  Elf32_Shdr header_;
  ELF* owner_;
};

namespace tk_elf_detail {

// Sections in list order with stable addresses, stored in blocks of many
// sections: tens of thousands of sections cost few allocations, and lookup by
// position is direct.
class SectionList {
 public:
  SectionList() = default;
  SectionList(const SectionList&) = delete;
  SectionList& operator=(const SectionList&) = delete;
  ~SectionList() { clear(); }

  bool empty() const noexcept { return items_.empty(); }
  std::size_t size() const noexcept { return items_.size(); }
  ELF_SECTION& operator[](std::size_t i) noexcept { return *items_[i]; }
  ELF_SECTION& front() noexcept { return *items_.front(); }
  ELF_SECTION& back() noexcept { return *items_.back(); }
  const std::vector<ELF_SECTION*>& items() const noexcept { return items_; }

  template <class... Args>
  ELF_SECTION& emplace_back(Args&&... args) {
    if (used_ == capacity_) {
      // Blocks grow with the list (16 sections up to 1024), so that a small
      // file costs little and a large one few allocations.
      std::size_t capacity = items_.size() < kSmallest ? kSmallest : items_.size();
      if (capacity > kLargest) capacity = kLargest;
      static_assert(alignof(ELF_SECTION) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
      blocks_.push_back(std::unique_ptr<unsigned char[]>(new unsigned char[capacity * sizeof(ELF_SECTION)]));
      capacity_ = capacity;
      used_ = 0;
    }
    // Room first, so that a failed allocation leaves no unlisted section.
    if (items_.size() == items_.capacity()) items_.reserve(2 * items_.size() + kSmallest);
    void* at = blocks_.back().get() + used_ * sizeof(ELF_SECTION);
    ELF_SECTION* section = ::new (at) ELF_SECTION(std::forward<Args>(args)...);
    ++used_;
    items_.push_back(section);
    return *section;
  }

  void clear() noexcept {
    for (ELF_SECTION* s : items_) s->~ELF_SECTION();
    items_.clear();
    blocks_.clear();
    used_ = capacity_ = 0;
  }

 private:
  static constexpr std::size_t kSmallest = 16;
  static constexpr std::size_t kLargest = 1024;
  std::vector<ELF_SECTION*> items_;
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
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
  Elf32_Ehdr* GetEhdr(std::uint16_t processor);
  Elf32_Ehdr* NewEhdr(std::uint16_t processor);
  // Copies e_ident into buffer, or into a new unsigned char[16] that the
  // caller releases with delete[] when buffer is null.
  unsigned char* GetIdent(unsigned char* buffer = nullptr);
  void SetFill(int value) noexcept { fill_ = value; }

  // Sections.
  ELF_SECTION* GetSection(std::uint32_t index);
  ELF_SECTION* NextSection(ELF_SECTION* previous);
  ELF_SECTION* NewSection();
  ELF_SECTION* NewStrtab();
  const char* GetString(std::uint32_t section_index, std::uint32_t offset);

  // Program header table and segments.
  Elf32_Phdr* GetPhdr();
  Elf32_Phdr* NewPhdr(std::uint16_t count);
  void LoadSegment(const Elf32_Phdr* header, void* buffer, bool no_zero_fill);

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

  void OpenByName(int command);
  void OpenChecks();
  bool HasSectionTableInFile() const noexcept;
  void ReadSectionTable();
  void ResolveNames();
  ELF_SECTION* AppendSection(std::uint32_t index, const Elf32_Shdr& header, bool changed);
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
