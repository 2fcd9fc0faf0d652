// The file object: opening, lifetime, image kind and the file header.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "elf/file.h"
#include "name_copy.h"
#include "stream.h"

namespace {

constexpr unsigned char kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr unsigned char kArchiveMagic[4] = {0x7F, 'L', 'I', 'B'};

// Errors that leave the opening constructors reach the caller as plain
// ELF_ERROR with the same parts.
[[noreturn]] void RethrowPlain(const ELF_ERROR& error) {
  throw ELF_ERROR(error.Part(0), error.Part(1), error.Part(2), error.Part(3));
}

// Opens a program file by name, only if it is a regular file: a FIFO would
// block the open (and could not seek), a directory or device is no program
// file. The name is opened once, without blocking. Returns the descriptor,
// or -1 when the file is refused.
#ifdef _WIN32
// Windows: a name that is a regular file is opened by that name (a device
// or directory name is refused first), in binary mode.
int OpenRegularFile(const std::string& name, int access) {
  struct stat st{};
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return ::_open(name.c_str(), access | _O_BINARY);
}

void OpenRegularFile(std::fstream& file, const std::string& name, std::ios::openmode mode) {
  struct stat st{};
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    file.setstate(std::ios::failbit);
    return;
  }
  file.open(name, mode);
}
#else
int OpenRegularFile(const std::string& name, int access) {
  const int fd = ::open(name.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Opens the stream on the checked file through its descriptor, so that
// nothing can be swapped in between. Leaves the stream failed when the file
// is refused.
void OpenRegularFile(std::fstream& file, const std::string& name, std::ios::openmode mode) {
  const int fd = OpenRegularFile(name, (mode & std::ios::out) ? O_RDWR : O_RDONLY);
  if (fd < 0) {
    file.setstate(std::ios::failbit);
    return;
  }
  file.open("/proc/self/fd/" + std::to_string(fd), mode);
  if (!file.is_open()) {
    // No /proc: the checked name itself.
    file.clear();
    file.open(name, mode);
  }
  ::close(fd);
}
#endif

int KindOf(const unsigned char* bytes) {
  if (std::memcmp(bytes, kElfMagic, 4) == 0) return 1;
  if (std::memcmp(bytes, kArchiveMagic, 4) == 0) return 2;
  return 0;
}

}  // namespace

ELF::ELF(const char* name, int command) : command_(command) {
  if (name != nullptr) {
    name_ = name;
    has_name_ = true;
  }
  stream_open_ = true;
  owns_stream_ = true;
  try {
    OpenByName(command);
  } catch (const ELF_ERROR& error) {
    stream_.reset();
    header_.reset();
    RethrowPlain(error);
  }
}

void ELF::OpenByName(int command) {
  if (command == elf_cmd::kRead) {
    // Reading only: the file's own descriptor, read with pread. Every table
    // is then one system call, with no buffer in between.
    const int fd = has_name_ ? OpenRegularFile(name_, O_RDONLY) : -1;
    if (fd < 0) throw ELF_ERROR_FILE("Elf error - Could not open file ", NameOrNull());
    try {
      stream_ = tk_elf_detail::MakeFileStream(fd);
    } catch (const std::bad_alloc&) {
      ::close(fd);
      throw ELF_ERROR("Elf error - Cann't create fstream");
    }
    OpenChecks();
    return;
  }
  std::unique_ptr<std::fstream> file;
  try {
    file = std::make_unique<std::fstream>();
  } catch (const std::bad_alloc&) {
    throw ELF_ERROR("Elf error - Cann't create fstream");
  }
  switch (command) {
    case elf_cmd::kUpdate:
      if (has_name_) {
        OpenRegularFile(*file, name_, std::ios::in | std::ios::out | std::ios::binary);
      } else {
        file->setstate(std::ios::failbit);
      }
      break;
    case elf_cmd::kCreate:
      stream_open_ = false;
      break;
    default:
      throw ELF_ERROR_UNKNOWN("Elf error - Unknown file open command");
  }
  if (file->bad() || file->fail()) {
    throw ELF_ERROR_FILE("Elf error - Could not open file ", NameOrNull());
  }
  file_ = file.get();
  std::iostream* raw = file.get();
  stream_ = tk_elf_detail::MakeIoStream(raw, std::move(file));
  if (command != elf_cmd::kCreate) OpenChecks();
}

// Kind 0 is an unknown file type; a library archive fails in the header read.
void ELF::OpenChecks() { ReadHeader(1, HeaderCheck::kUnknownUnlessElfOrArchive); }

ELF::ELF(const void* data, std::uint32_t size, int command) : command_(command) {
  if (data == nullptr || size == 0 || command != elf_cmd::kRead) {
    throw ELF_ERROR("Elf error - Failed create stream for buffer");
  }
  owns_stream_ = true;
  try {
    stream_ = tk_elf_detail::MakeMemoryStream(static_cast<const unsigned char*>(data), size);
    OpenChecks();
  } catch (const ELF_ERROR& error) {
    stream_.reset();
    header_.reset();
    RethrowPlain(error);
  }
}

ELF::ELF(std::iostream* stream, const char* name, std::uint32_t base_offset, int command)
    : command_(command) {
  if (name != nullptr) {
    name_ = name;
    has_name_ = true;
  }
  if (stream == nullptr || stream->bad() || stream->fail()) {
    throw ELF_ERROR_FILE("Elf error - error open file");
  }
  base_ = base_offset;
  stream_ = tk_elf_detail::MakeIoStream(stream, nullptr);
  stream_open_ = true;
  if (command == elf_cmd::kRead) ReadHeader(1, HeaderCheck::kUnknownUnlessElf);
}

ELF::~ELF() {
  if (stream_open_ && stream_) {
    try {
      stream_->Flush();
    } catch (...) {
      // A caller's stream may throw on flush; destruction must not.
    }
  }
}

bool ELF::ReadingMode() const noexcept { return command_ != elf_cmd::kCreate; }

std::uint64_t ELF::StreamSize() { return stream_ ? stream_->Size() : 0; }

bool ELF::RangeInStream(std::uint64_t offset, std::uint64_t size) {
  const std::uint64_t end = static_cast<std::uint64_t>(base_) + offset + size;
  return end <= StreamSize();
}

int ELF::Kind() {
  if (header_) return KindOf(header_->e_ident);
  unsigned char bytes[4];
  if (!stream_) throw ELF_ERROR_FILE("Elf Error loadind file type bytes");
  stream_->ReadAt(base_, bytes, 4);
  if (stream_->Bad() || stream_->Fail()) throw ELF_ERROR_FILE("Elf Error loadind file type bytes");
  return KindOf(bytes);
}

std::unique_ptr<Elf32_Ehdr> ELF::DefaultHeader(std::uint16_t processor) {
  const std::uint32_t code = ProcessorCode(processor, 0);
  auto h = std::make_unique<Elf32_Ehdr>();
  std::memset(h.get(), 0, sizeof(Elf32_Ehdr));
  std::memcpy(h->e_ident, kElfMagic, 4);
  h->e_ident[EI_CLASS] = ELFCLASS32;
  h->e_ident[EI_DATA] = 0;
  h->e_ident[EI_VERSION] = 1;
  h->e_machine = kElfMachineVx;
  h->e_version = 1;
  h->e_flags = code;
  h->e_ehsize = sizeof(Elf32_Ehdr);
  h->e_phentsize = sizeof(Elf32_Phdr);
  h->e_shentsize = sizeof(Elf32_Shdr);
  return h;
}

Elf32_Ehdr* ELF::ReadEhdr(std::uint16_t processor) {
  if (command_ == elf_cmd::kCreate) throw ELF_ERROR_EHDR("Elf error - Elf header not exist");
  return ReadHeader(processor, HeaderCheck::kNotElfUnlessElf);
}

// The kind bytes and the header come from one read of the image's first 52
// bytes; the checks run in the order of a separate kind read followed by the
// header read, so a short image fails as either would.
Elf32_Ehdr* ELF::ReadHeader(std::uint16_t processor, HeaderCheck check) {
  unsigned char bytes[sizeof(Elf32_Ehdr)];
  if (!stream_) throw ELF_ERROR_FILE("Elf Error loadind file type bytes");
  const std::size_t got = stream_->ReadAt(base_, bytes, sizeof bytes);
  if (got < 4) throw ELF_ERROR_FILE("Elf Error loadind file type bytes");
  const int kind = KindOf(bytes);
  if ((check == HeaderCheck::kUnknownUnlessElfOrArchive && kind == 0) ||
      (check == HeaderCheck::kUnknownUnlessElf && kind != 1)) {
    throw ELF_ERROR_TYPE("Elf error - unknown file type");
  }
  if (kind != 1) throw ELF_ERROR_TYPE("Elf error - not ELF file");
  std::unique_ptr<Elf32_Ehdr> h = DefaultHeader(processor);
  if (got < sizeof bytes || stream_->Bad() || stream_->Fail()) {
    throw ELF_ERROR_FILE("Elf error - error read elf header");
  }
  std::memcpy(h.get(), bytes, sizeof bytes);
  if (h->e_ident[EI_CLASS] != ELFCLASS32) {
    throw ELF_ERROR_CLASS("Elf error - cannot read 64 bit class file");
  }
  ToM(elf_type::kEhdr, h.get(), h.get(), h->e_ident[EI_DATA], 1);
  header_ = std::move(h);
  return header_.get();
}

Elf32_Ehdr* ELF::NewEhdr(std::uint16_t processor) {
  if (command_ != elf_cmd::kCreate) return GetEhdr(processor);
  if (!header_) header_ = DefaultHeader(processor);
  return header_.get();
}

unsigned char* ELF::GetIdent(unsigned char* buffer) {
  unsigned char ident[EI_NIDENT];
  if (header_) {
    std::memcpy(ident, header_->e_ident, EI_NIDENT);
  } else {
    if (!stream_) throw ELF_ERROR_FILE("Elf error reading file identification byte");
    stream_->ReadAt(base_, ident, EI_NIDENT);
    if (stream_->Bad() || stream_->Fail()) {
      throw ELF_ERROR_FILE("Elf error reading file identification byte");
    }
  }
  unsigned char* out = buffer != nullptr ? buffer : new unsigned char[EI_NIDENT];
  std::memcpy(out, ident, EI_NIDENT);
  return out;
}
