// Byte streams under the file object: a caller's or an owned iostream, a
// file opened for reading only (read with pread, no buffer of its own), or a
// memory image read in place. Every positioned read starts from a clear
// condition, so the condition after an operation is that operation's own.
#ifndef TK_ELF_SRC_STREAM_H
#define TK_ELF_SRC_STREAM_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>

namespace tk_elf_detail {

class Stream {
 public:
  virtual ~Stream() = default;
  // Read n bytes at an absolute position and return how many arrived; a
  // short read leaves the stream failed and at end of file.
  virtual std::size_t ReadAt(std::uint64_t position, void* destination, std::size_t n) = 0;
  virtual void SeekWrite(std::uint64_t position) = 0;
  virtual std::uint64_t WritePosition() = 0;
  virtual void Write(const void* source, std::size_t n) = 0;
  virtual void PutByte(unsigned char byte) = 0;
  virtual void Flush() = 0;
  virtual bool Bad() const = 0;
  virtual bool Fail() const = 0;  // failed or bad
  virtual bool Eof() const = 0;
  // Length of the stream in bytes; UINT64_MAX when it cannot be told.
  virtual std::uint64_t Size() = 0;
  // The descriptor of a file read by position, or -1.
  virtual int Descriptor() const { return -1; }
};

// Wraps an iostream; owned is the same stream when the object made it itself.
std::unique_ptr<Stream> MakeIoStream(std::iostream* stream, std::unique_ptr<std::iostream> owned);
// Takes over a descriptor of a regular file opened for reading; every write
// leaves the stream bad.
std::unique_ptr<Stream> MakeFileStream(int fd);
std::unique_ptr<Stream> MakeMemoryStream(const unsigned char* data, std::uint32_t size);

}  // namespace tk_elf_detail

#endif
