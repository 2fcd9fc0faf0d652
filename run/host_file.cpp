/*
 * Moves whole blocks between memory and host files, and buffers text output on its way there. The
 * two open functions hand out a HostFile that owns its descriptor, or an empty one on failure, so
 * callers test it before use. ReadAll and WriteAll loop until the full size is through, and
 * HostFileBuffer collects characters and passes them to WriteAll in Flush.
 */
#include "host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace tk::run {

HostFile::~HostFile() { Close(); }

bool HostFile::ReadAll(void* data, uint64_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    // The 1 GiB cap keeps each count within a signed 32-bit range; 2.5 GiB takes at least three
    // calls.
    const ssize_t got = ::read(fd_, bytes, size < (1u << 30) ? size : (1u << 30));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<uint64_t>(got);
  }
  return true;
}

bool HostFile::WriteAll(const void* data, uint64_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd_, bytes, size < (1u << 30) ? size : (1u << 30));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<uint64_t>(put);
  }
  return true;
}

bool HostFile::Close() {
  if (fd_ < 0) return true;
  const bool closed = ::close(fd_) == 0;
  // Cleared even when the close failed, so a second Close or the destructor does not close a
  // number that may have been reused.
  fd_ = -1;
  return closed;
}

#ifdef _WIN32

HostFile OpenRegularForReading(const char* name, uint64_t& size) {
  HostFile file(::_open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT));
  struct _stat64 st{};
  if (!file || ::_fstat64(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return HostFile();
  size = static_cast<uint64_t>(st.st_size);
  return file;
}

// The run-time's text mode writes each LF as CR LF.
HostFile OpenForWriting(const char* name, FileKind kind) {
  const int mode = kind == FileKind::kText ? _O_TEXT : _O_BINARY;
  return HostFile(::_open(name, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_NOINHERIT | mode, _S_IREAD | _S_IWRITE));
}

#else

HostFile OpenRegularForReading(const char* name, uint64_t& size) {
  // Non-blocking so that a FIFO opens at once and then fails the S_ISREG test.
  HostFile file(::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st{};
  if (!file || ::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return HostFile();
  size = static_cast<uint64_t>(st.st_size);
  return file;
}

HostFile OpenForWriting(const char* name, FileKind /*kind*/) {
  HostFile file(::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!file) return file;
  // Opened; from here on a reader that is slow is waited for.
  const int flags = ::fcntl(file.fd(), F_GETFL);
  // Left non-blocking, a full pipe would give EAGAIN, which WriteAll counts as a failure.
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return HostFile();
  return file;
}

#endif

bool HostFileBuffer::Flush() {
  const auto pending = static_cast<uint64_t>(pptr() - pbase());
  if (pending != 0 && !file_.WriteAll(pbase(), pending)) failed_ = true;
  // The buffer is emptied even after a failed write; failed_ stays set, so each later Flush
  // returns false.
  setp(buffer_, buffer_ + sizeof buffer_);
  return !failed_;
}

HostFileBuffer::int_type HostFileBuffer::overflow(int_type c) {
  if (!Flush()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int HostFileBuffer::sync() { return Flush() ? 0 : -1; }

platform::LargeBuffer AllocateWords(uint64_t count) {
  if (count == 0) count = 1;
  // Divides first, since the byte count could overflow.
  if (count > SIZE_MAX / sizeof(uint32_t)) return {};
  return platform::LargeBuffer(static_cast<size_t>(count * sizeof(uint32_t)));
}

}  // namespace tk::run
