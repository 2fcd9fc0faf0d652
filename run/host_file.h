// Host files of the loader's transfers and dumps, opened so that nothing can
// make the loader wait in an open: a FIFO with no writer, or one with no
// reader, fails at once instead of blocking.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>

#include "platform/large_buffer.h"

namespace tk::run {

// Owns a file descriptor.
class HostFile {
 public:
  HostFile() = default;
  explicit HostFile(int fd) : fd_(fd) {}
  ~HostFile();
  HostFile(HostFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  HostFile& operator=(HostFile&&) = delete;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Reads exactly `size` bytes; false on an error or an early end.
  bool ReadAll(void* data, uint64_t size);
  // Writes every byte; false on an error.
  bool WriteAll(const void* data, uint64_t size);
  // Closes the file; false if the close reported an error.
  bool Close();

 private:
  int fd_ = -1;
};

// Opens a regular file for reading and gives its size. Anything else (a
// directory, a FIFO, a device) fails as a file that cannot be opened: the
// transfer needs the size beforehand.
HostFile OpenRegularForReading(const char* name, uint64_t& size);

// Creates or truncates a file for writing. A FIFO or a device is written as
// a stream; a FIFO that nobody reads fails at once. A text file gets the
// system's line ends (CR LF on Windows, LF here).
enum class FileKind { kBinary, kText };
HostFile OpenForWriting(const char* name, FileKind kind = FileKind::kBinary);

// A stream buffer over an open HostFile, for text output. Write errors are
// kept: failed() tells whether any byte was lost.
class HostFileBuffer : public std::streambuf {
 public:
  explicit HostFileBuffer(HostFile& file) : file_(file) { setp(buffer_, buffer_ + sizeof buffer_); }
  ~HostFileBuffer() override { sync(); }
  bool failed() const { return failed_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool Flush();

  HostFile& file_;
  bool failed_ = false;
  char buffer_[1 << 16];
};

// Room for `count` words, at least one; the memory is not touched (no
// filling), and a large buffer comes in huge pages, so that a transfer of
// megabytes does not pay a page fault per 4 KiB. Empty when the memory is
// not there.
platform::LargeBuffer AllocateWords(uint64_t count);

// No board window is larger than 512 MiB, so a longer range is refused by the
// library whatever its address; it is refused before a buffer is allocated.
inline constexpr uint64_t kLargestRangeWords = 0x20000000 / 4;

}  // namespace tk::run
