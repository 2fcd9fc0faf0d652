/*
 * Implements the Stream interface over three sources: an iostream, a file descriptor and a block
 * of memory. Only the iostream kind can write; the other two share a base class that keeps their
 * condition flags and turns any write into a bad state. A positioned read clears the flags, copies
 * what it can and records a shortfall or an error, so callers check Bad and Fail after the call
 * and before the next read. The factory functions at the end are the way to obtain these classes,
 * which are local to this source.
 */
#include "stream.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <cerrno>
#include <cstring>
#include <iostream>
#include <limits>

namespace tk_elf_detail {
namespace {

// Reads at a position without moving a shared file offset where the system
// can; Windows' run-time has no positioned read, so there the descriptor
// (which only this stream uses) is positioned first.
#ifdef _WIN32
long long ReadSome(int fd, void* into, std::size_t n, std::uint64_t position) {
  if (::_lseeki64(fd, static_cast<long long>(position), SEEK_SET) < 0) return -1;
  // _read takes a 32-bit count and returns an int, so one call is limited to 1 GiB; the loop in
  // FileStream::ReadAt asks for the rest.
  const unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
  return ::_read(fd, into, chunk);
}
#else
ssize_t ReadSome(int fd, void* into, std::size_t n, std::uint64_t position) {
  return ::pread(fd, into, n, static_cast<off_t>(position));
}
#endif

// As the largest value, an unknown size never makes a "longer than the stream" comparison true.
constexpr std::uint64_t kUnknownSize = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max());

class IoStream final : public Stream {
 public:
  IoStream(std::iostream* stream, std::unique_ptr<std::iostream> owned)
      : stream_(stream), owned_(std::move(owned)) {}

  std::size_t ReadAt(std::uint64_t position, void* destination, std::size_t n) override {
    stream_->clear();
    // seekg takes a signed offset, so a larger position would turn negative in the cast. It is
    // reported like a read past the end instead.
    if (position > kMaxOffset) {
      stream_->setstate(std::ios::failbit | std::ios::eofbit);
      return 0;
    }
    stream_->seekg(static_cast<std::streamoff>(position));
    if (n == 0) return 0;
    stream_->read(static_cast<char*>(destination), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(stream_->gcount());
  }
  void SeekWrite(std::uint64_t position) override {
    stream_->clear();
    stream_->seekp(static_cast<std::streamoff>(position));
  }
  std::uint64_t WritePosition() override {
    // tellp gives -1 on a failed stream, and that becomes 0 here. The result alone cannot tell
    // failure from the start of the stream; the condition flags can.
    const auto at = stream_->tellp();
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
  }
  void Write(const void* source, std::size_t n) override {
    stream_->write(static_cast<const char*>(source), static_cast<std::streamsize>(n));
  }
  void PutByte(unsigned char byte) override { stream_->put(static_cast<char>(byte)); }
  void Flush() override { stream_->flush(); }
  bool Bad() const override { return stream_->bad(); }
  bool Fail() const override { return stream_->fail(); }
  bool Eof() const override { return stream_->eof(); }
  std::uint64_t Size() override {
    std::streambuf* buffer = stream_->rdbuf();
    if (buffer == nullptr) return 0;
    // Asks the buffer directly, which leaves the stream's condition flags alone but moves its
    // position to the end. ReadAt and SeekWrite set their own position; a plain Write after Size
    // needs a SeekWrite first.
    const auto end = buffer->pubseekoff(0, std::ios::end, std::ios::in);
    if (end < 0) return kUnknownSize;
    return static_cast<std::uint64_t>(static_cast<std::streamoff>(end));
  }

 private:
  std::iostream* stream_;
  // Holds only the lifetime: all access goes through stream_, and when owned_ is null the caller
  // must keep the iostream alive.
  std::unique_ptr<std::iostream> owned_;
};

// The condition flags of the streams that only read: every write leaves
// them bad.
class ReadOnlyStream : public Stream {
 public:
  void SeekWrite(std::uint64_t) override { SetBad(); }
  std::uint64_t WritePosition() override { return 0; }
  void Write(const void*, std::size_t) override { SetBad(); }
  void PutByte(unsigned char) override { SetBad(); }
  void Flush() override {}
  bool Bad() const override { return bad_; }
  bool Fail() const override { return fail_ || bad_; }
  bool Eof() const override { return eof_; }

 protected:
  void Clear() { bad_ = fail_ = eof_ = false; }
  // A short read fails without being bad, which lets callers tell the end of the data from an
  // input/output error.
  void SetShort() { fail_ = eof_ = true; }
  void SetBad() { bad_ = fail_ = true; }

 private:
  bool bad_ = false;
  bool fail_ = false;
  bool eof_ = false;
};

class FileStream final : public ReadOnlyStream {
 public:
  explicit FileStream(int fd) : fd_(fd) {}
  ~FileStream() override { ::close(fd_); }
  int Descriptor() const override { return fd_; }
  // A copy would close the same descriptor a second time.
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  std::size_t ReadAt(std::uint64_t position, void* destination, std::size_t n) override {
    Clear();
    auto* into = static_cast<unsigned char*>(destination);
    std::size_t done = 0;
    // One system call may deliver less than asked, so the loop goes on until n bytes, the end or
    // an error. In a 10-byte file, 4 bytes from position 8 arrive as 2, then 0: the stream is
    // marked short and 2 is returned.
    while (done < n) {
      if (position + done > kMaxOffset) {
        SetShort();
        break;
      }
      const auto got = ReadSome(fd_, into + done, n - done, position + done);
      // A signal interrupted the call before any data arrived; the same range is asked for again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        SetBad();
        break;
      }
      if (got == 0) {
        SetShort();
        break;
      }
      done += static_cast<std::size_t>(got);
    }
    return done;
  }
  std::uint64_t Size() override {
#ifdef _WIN32
    struct _stat64 st{};
    if (::_fstat64(fd_, &st) != 0 || st.st_size < 0) return kUnknownSize;
#else
    struct stat st{};
    if (::fstat(fd_, &st) != 0 || st.st_size < 0) return kUnknownSize;
#endif
    return static_cast<std::uint64_t>(st.st_size);
  }

 private:
  int fd_;
};

class MemoryStream final : public ReadOnlyStream {
 public:
  MemoryStream(const unsigned char* data, std::uint32_t size) : data_(data), size_(size) {}

  std::size_t ReadAt(std::uint64_t position, void* destination, std::size_t n) override {
    Clear();
    std::size_t available = 0;
    // Comparing first keeps the subtraction from wrapping when position lies beyond the image;
    // available then stays 0 and any non-empty read is short.
    if (position < size_) available = static_cast<std::size_t>(size_ - position);
    const std::size_t copied = n < available ? n : available;
    if (copied != 0) std::memcpy(destination, data_ + position, copied);
    if (copied < n) SetShort();
    return copied;
  }
  std::uint64_t Size() override { return size_; }

 private:
  // Neither copied nor freed here, so the image must outlive the stream.
  const unsigned char* data_;
  std::uint32_t size_;
};

}  // namespace

std::unique_ptr<Stream> MakeIoStream(std::iostream* stream, std::unique_ptr<std::iostream> owned) {
  return std::make_unique<IoStream>(stream, std::move(owned));
}

std::unique_ptr<Stream> MakeFileStream(int fd) { return std::make_unique<FileStream>(fd); }

std::unique_ptr<Stream> MakeMemoryStream(const unsigned char* data, std::uint32_t size) {
  return std::make_unique<MemoryStream>(data, size);
}

}  // namespace tk_elf_detail
