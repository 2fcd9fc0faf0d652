/*
 * Serves I/O requests that a board program leaves in a ring in board memory, and sends replies
 * back. Run sleeps, checks for the stop and calls Pass, which reads the status block, copies the
 * new ring words to host memory, hands the requests one by one to CarryOut and then writes reply
 * and status back. CarryOut works through HostCalls and leaves its answer in the shared reply_ and
 * reply_length_, while error_ holds the host errno of the current request. A failed host call
 * becomes a reply, but a malformed request throws ServiceError, which ends the loop.
 */
#include "host_io_loop.h"

#include <fcntl.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/tick_count.h"

namespace tk40912::run {
namespace {

namespace crt = platform::crt;

bool IsTextService(uint32_t service) {
  return service == 3 || service == 10 || service == 11 || service == 14 || service == 15 ||
         service == kConsoleService;
}

class RealHost final : public HostCalls {
 public:
  int GetChar() override { return std::fgetc(stdin); }
  int Open(const char* path, int host_flags) override {
    // A file the call creates may be read and written.
#ifdef _WIN32
    return ::_open(path, host_flags | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    // Close-on-exec keeps the program's files out of commands started by System; 0666 is cut down
    // by the umask.
    return ::open(path, host_flags | O_CLOEXEC, 0666);
#endif
  }
  int Close(int fd) override { return ::close(fd); }
  ssize_t Read(int fd, uint8_t* out, size_t count) override {
    size_t done = 0;
    // Goes on after short reads, so fewer than `count` bytes means the end of input or an error
    // after some data. Such an error is not told here, so that the bytes already read are not
    // lost; -1 comes back only when nothing was read.
    while (done < count) {
      const ssize_t n = ::read(fd, out + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
  }
  ssize_t ReadText(int fd, uint8_t* out, size_t count, int& lookahead) override {
    return crt::ReadText(fd, out, count, lookahead);
  }
  ssize_t Write(int fd, const uint8_t* data, size_t count) override {
    size_t done = 0;
    while (done < count) {
      const ssize_t n = ::write(fd, data + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
  }
  ssize_t WriteText(int fd, const uint8_t* data, size_t count) override { return crt::WriteText(fd, data, count); }
  off_t Seek(int fd, off_t offset, int whence) override { return ::lseek(fd, offset, whence); }
  int Rename(const char* from, const char* to) override { return std::rename(from, to); }
  int Remove(const char* path) override { return ::unlink(path); }
  const char* GetEnv(const char* name) override { return std::getenv(name); }
  int System(const char* command) override {
    std::fflush(nullptr);
    const int status = std::system(command);
    if (status == -1) return -1;
#ifdef _WIN32
    return status;  // the command interpreter's exit code itself
#else
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
#endif
  }
  int Fstat(int fd, crt::CrtStat& out) override { return crt::CrtFstat(fd, out); }
  void FlushAll() override { std::fflush(nullptr); }
};

}  // namespace

HostCalls& HostCalls::Real() {
  static RealHost host;
  return host;
}

HostIoLoop::HostIoLoop(BoardMemory& memory, const RingLayout& layout, uint32_t* status_copy, uint32_t* ring_copy,
                       const ServiceStreams& streams)
    : memory_(memory),
      layout_(layout),
      status_(status_copy),
      ring_(ring_copy),
      streams_(streams),
      reply_(kReplyWords, 0),
      chars_(kTextChars + 1, 0) {}

uint32_t HostIoLoop::ToOffset(uint32_t address, const char* what) const {
  // Unsigned, so an address below the ring wraps to a huge distance and fails the range test. The
  // offset kRingWords itself passes, since a position may stand just past the last word. With unit
  // 4, ring_addr + 0x40 gives 16.
  const uint32_t distance = address - layout_.ring_addr;
  if (distance % layout_.unit != 0 || distance / layout_.unit > kRingWords) {
    throw ServiceError(std::string(what) + " outside the request ring");
  }
  return distance / layout_.unit;
}

void HostIoLoop::Pass() {
  if (!memory_.Read(layout_.status_addr, status_, kStatusWords)) throw ServiceError("status block reading failure");
  const uint32_t posted = status_[0];
  // Tested for inequality, not order, so the counts may run past 32 bits and wrap.
  if (posted == processed_) return;

  // Stage the new words: up to the wrap end, then from the ring start.
  const uint32_t write_offset = ToOffset(status_[1], "write position");
  uint32_t from = read_offset_;
  uint32_t staged = 0;
  uint32_t before_wrap = 0;
  bool wrapped = false;
  // A write position below the read position means that the program started again at the ring's
  // beginning. Both pieces are laid end to end in ring_: reading from 100 with the wrap end at 110
  // and the write position at 20 stages 10 + 20 = 30 words. The sum stays below the wrap end,
  // because the write position is below the read position, so ring_ has room.
  if (write_offset < from) {
    const uint32_t wrap_offset = ToOffset(status_[2], "wrap end");
    if (wrap_offset < from) throw ServiceError("wrap end below the read position");
    before_wrap = wrap_offset - from;
    if (before_wrap > 0 && !memory_.Read(layout_.ring_addr + from * layout_.unit, ring_, before_wrap)) {
      throw ServiceError("error reading block from board");
    }
    staged = before_wrap;
    wrapped = true;
    from = 0;
  }
  if (write_offset > from) {
    if (!memory_.Read(layout_.ring_addr + from * layout_.unit, ring_ + staged, write_offset - from)) {
      throw ServiceError("error reading block from board");
    }
    staged += write_offset - from;
  }

  // Carry out the posted requests that the staged words hold.
  replied_ = false;
  uint32_t cursor = 0;
  // Stops at whichever comes first, the posted count or the end of the staged words. Requests
  // counted but not staged keep processed_ different from posted, so the next pass goes on with
  // them.
  while (processed_ != posted && cursor < staged) {
    if (staged - cursor < 2) throw ServiceError("request header runs past the words read from the ring");
    const int32_t length = static_cast<int32_t>(ring_[cursor]);
    const uint32_t service = ring_[cursor + 1];
    if (length < 0) {
      throw ServiceError(IsTextService(service) ? "string buffer overflow" : "negative request length");
    }
    // The header takes two of the remaining words: with 10 staged and cursor at 4, a length of 4
    // just fits and 5 throws. The test above keeps this subtraction from wrapping.
    if (static_cast<uint32_t>(length) > staged - cursor - 2) {
      throw ServiceError("request runs past the words read from the ring");
    }
    error_ = 0;
    // Cleared for each request so that Reply2 does not report an errno left by an earlier one.
    errno = 0;
    if (CarryOut(service, ring_ + cursor + 2, static_cast<uint32_t>(length))) replied_ = true;
    cursor += static_cast<uint32_t>(length) + 2;
    ++processed_;
  }
  // The host has read up to the end of the last request it carried out; the
  // words of requests not yet counted in `posted` are read again next pass.
  if (wrapped && cursor >= before_wrap) {
    // cursor counts words over both pieces. With 10 words before the wrap, a cursor of 30 gives
    // offset 20, and one of exactly 10 gives 0, the ring's start.
    read_offset_ = cursor - before_wrap;
  } else {
    read_offset_ += cursor;
  }
  if (console_written_) {
    streams_.console->flush();
    console_written_ = false;
  }

  status_[4] = processed_;
  status_[5] = layout_.ring_addr + read_offset_ * layout_.unit;
  // A pass without a reply keeps the length just read from the board. A later reply in the same
  // pass replaces an earlier one, as they share reply_.
  if (replied_) status_[6] = reply_length_;
  if (status_[6] > kReplyWords) throw ServiceError("reply length beyond the reply block");
  // The reply goes out before the status block, so that the program does not see the raised
  // processed count before the reply is there.
  if (status_[6] != 0 &&
      !memory_.Write(layout_.ring_addr + kRingWords * layout_.unit, reply_.data(), status_[6])) {
    throw ServiceError("_read data writing to board failure");
  }
  // Only words 4 to 7 go back. The program may have moved the posted count and the write position
  // since they were read, and writing the old values would undo that.
  if (!memory_.Write(layout_.status_addr + 4 * layout_.unit, status_ + 4, 4)) {
    throw ServiceError("status block writing failure");
  }
}

void HostIoLoop::Run(StopRequest& stop) {
  for (;;) {
    stop.SleepUnlessSet(std::chrono::milliseconds(kPassMilliseconds));
    // Read before the pass, so that a stop set during one pass still gets another full pass, which
    // picks up requests posted before the stop.
    const bool last = stop.IsSet();
    try {
      Pass();
    } catch (const std::exception& error) {
      *streams_.errors << "\nerror in VX_IO_Service: " << error.what() << "\n" << std::flush;
      break;
    }
    if (last) break;
  }
  descriptors_.clear();
}

// One character sits in the low byte of each word. The text ends at a zero byte or at `count`;
// `used` includes the zero word when there is one, so it is the index where a following text
// starts.
std::string HostIoLoop::Text(const uint32_t* words, uint32_t count, uint32_t* used) {
  if (count > kTextChars) throw ServiceError("string buffer overflow");
  uint32_t n = 0;
  while (n < count && (words[n] & 0xFFu) != 0) {
    chars_[n] = static_cast<uint8_t>(words[n]);
    ++n;
  }
  if (used != nullptr) *used = n < count ? n + 1 : n;
  return std::string(reinterpret_cast<const char*>(chars_.data()), n);
}

HostIoLoop::Descriptor* HostIoLoop::Find(int32_t fd, bool for_close) {
  // Only descriptors that the program opened, and the standard ones for
  // everything but a close: the host process's own stay out of reach.
  if (auto it = descriptors_.find(fd); it != descriptors_.end()) return &it->second;
  if (!for_close && fd >= 0 && fd <= 2) return &standard_[fd];
  errno = EBADF;
  return nullptr;
}

int32_t HostIoLoop::Error() const { return crt::CrtErrno(error_); }

// An error already noted in error_ wins; otherwise errno is taken, but only for a negative result.
void HostIoLoop::Reply2(int32_t result, uint32_t length) {
  if (result < 0 && error_ == 0) error_ = errno;
  reply_[0] = static_cast<uint32_t>(result);
  reply_[1] = static_cast<uint32_t>(Error());
  reply_length_ = length;
}

bool HostIoLoop::CarryOut(uint32_t service, const uint32_t* args, uint32_t count) {
  HostCalls& host = *streams_.host;
  auto arg = [&](uint32_t i) -> uint32_t {
    if (i >= count) throw ServiceError("request of service " + std::to_string(service) + " lacks argument words");
    return args[i];
  };
  switch (service) {
    case 1:
      streams_.console->put(static_cast<char>(arg(0) & 0xFFu));
      console_written_ = true;
      return false;
    case 2: {
      const int c = host.GetChar();
      reply_[0] = c == EOF ? 0xFFFFFFFFu : static_cast<uint32_t>(c);
      reply_length_ = 1;
      return true;
    }
    case 3: {
      // The last word is the flags and the ones before it are the path, so an empty request has to
      // be refused before count - 1 is used.
      if (count == 0 || count - 1 > kTextChars) throw ServiceError("string buffer overflow");
      const std::string path = Text(args, count - 1);
      const uint32_t flags = args[count - 1];
      const int fd = host.Open(path.c_str(), crt::HostOpenFlags(flags));
      if (fd >= 0) {
        Descriptor d;
        // Text on request translates line ends; with neither flag the file
        // is in this host's own text mode, whose lines end in LF already.
        if (flags & crt::kOpenText) d.mode = Mode::TranslatedText;
        else if (!(flags & crt::kOpenBinary)) d.mode = Mode::Text;
        descriptors_[fd] = d;
      }
      Reply2(fd);
      if (fd >= 0) reply_[1] = 0;
      return true;
    }
    case 4: {
      const int32_t fd = static_cast<int32_t>(arg(0));
      int rc = -1;
      if (Find(fd, true) != nullptr) {
        rc = host.Close(fd);
        descriptors_.erase(fd);
      }
      // The result is 1 for success and 0 for failure. Since 0 is not negative, Reply2 does not
      // pick up errno, and the error is filled in below.
      Reply2(rc == 0 ? 1 : 0);
      if (rc != 0) {
        error_ = errno;
        reply_[1] = static_cast<uint32_t>(Error());
      }
      return true;
    }
    case 5: {
      const int32_t fd = static_cast<int32_t>(arg(0));
      const uint32_t wanted = arg(2);
      // Counts characters in the text modes and words in binary; 0x8000 of either, with the two
      // leading words, fill kReplyWords exactly.
      if (wanted > 0x8000u) throw ServiceError("_read function overflows buffer");
      Descriptor* d = Find(fd, false);
      if (d == nullptr) {
        Reply2(-1);
        return true;
      }
      if (d->mode != Mode::Binary) {
        const ssize_t n = d->mode == Mode::TranslatedText ? host.ReadText(fd, chars_.data(), wanted, d->lookahead)
                                                           : host.Read(fd, chars_.data(), wanted);
        if (n < 0) {
          Reply2(-1);
          return true;
        }
        if (static_cast<size_t>(n) > kTextChars) throw ServiceError("host-to-board buffer overflow");
        for (ssize_t i = 0; i < n; ++i) reply_[2 + i] = chars_[static_cast<size_t>(i)];
        Reply2(static_cast<int32_t>(n), static_cast<uint32_t>(n) + 2);
        return true;
      }
      const ssize_t n = host.Read(fd, reinterpret_cast<uint8_t*>(reply_.data() + 2), size_t{wanted} * 4);
      if (n < 0) {
        Reply2(-1);
        return true;
      }
      // Rounds up to whole words: 5 bytes read are told as 2 words.
      const uint32_t touched = static_cast<uint32_t>((n + 3) / 4);
      Reply2(static_cast<int32_t>(touched), touched + 2);
      return true;
    }
    case 6: {
      const int32_t fd = static_cast<int32_t>(arg(0));
      const uint32_t n = arg(1);
      Descriptor* d = Find(fd, false);
      const bool text = d != nullptr && d->mode != Mode::Binary;
      if (text && n > kTextChars) throw ServiceError("string buffer overflow");
      // arg(1) has proved that count is at least 2, so the subtraction cannot wrap.
      if (n > count - 2) throw ServiceError("write count runs past its request's data words");
      if (d == nullptr) {
        Reply2(-1);
        return true;
      }
      // The descriptor is written directly, so text still held in the console stream has to go
      // first to stay in order.
      if (fd == 1 || fd == 2) streams_.console->flush();
      ssize_t written = 0;
      if (text) {
        for (uint32_t i = 0; i < n; ++i) chars_[i] = static_cast<uint8_t>(args[2 + i]);
        written = d->mode == Mode::TranslatedText ? host.WriteText(fd, chars_.data(), n)
                                                  : host.Write(fd, chars_.data(), n);
      } else {
        written = host.Write(fd, reinterpret_cast<const uint8_t*>(args + 2), size_t{n} * 4);
        if (written > 0) written /= 4;
      }
      Reply2(written < 0 ? -1 : static_cast<int32_t>(written));
      return true;
    }
    case 7:
      streams_.console->flush();
      host.FlushAll();
      return false;
    case 8: {
      const int32_t fd = static_cast<int32_t>(arg(0));
      Descriptor* d = Find(fd, false);
      off_t pos = -1;
      if (d != nullptr) {
        pos = host.Seek(fd, 0, SEEK_CUR);
        // A held lookahead byte was read from the file but not yet given to the program, so the
        // position told is one less.
        if (pos > 0 && d->lookahead >= 0) --pos;
        if (pos > INT32_MAX) {
          pos = -1;
          errno = EOVERFLOW;
        }
      }
      Reply2(static_cast<int32_t>(pos));
      return true;
    }
    case 9: {
      const int32_t fd = static_cast<int32_t>(arg(0));
      const int32_t offset = static_cast<int32_t>(arg(1));
      Descriptor* d = Find(fd, false);
      off_t pos = -1;
      if (d != nullptr) {
        pos = host.Seek(fd, offset, SEEK_SET);
        if (pos >= 0) d->lookahead = -1;
        if (pos > INT32_MAX) {
          pos = -1;
          errno = EOVERFLOW;
        }
      }
      Reply2(static_cast<int32_t>(pos));
      return true;
    }
    case 10: {
      uint32_t used = 0;
      const std::string from = Text(args, count, &used);
      // Both names lie in one request: for the words a, 0, b, 0 `used` is 2, and the second name
      // starts at index 2.
      const std::string to = Text(args + used, count - used);
      Reply2(host.Rename(from.c_str(), to.c_str()) == 0 ? 0 : -1);
      return true;
    }
    case 11: {
      const std::string path = Text(args, count);
      Reply2(host.Remove(path.c_str()) == 0 ? 0 : -1);
      return true;
    }
    case 14: {
      const std::string name = Text(args, count);
      const char* value = host.GetEnv(name.c_str());  // unset: an empty value
      const size_t length = value == nullptr ? 0 : std::strlen(value);
      if (length >= kTextChars) throw ServiceError("host-to-board buffer overflow");
      reply_[0] = 0;
      for (size_t i = 0; i < length; ++i) reply_[1 + i] = static_cast<uint8_t>(value[i]);
      reply_[1 + length] = 0;
      // Counts the leading zero, the characters and the closing zero: a value of AB takes 4 words.
      reply_length_ = static_cast<uint32_t>(length) + 2;
      return true;
    }
    case 15: {
      const std::string command = Text(args, count);
      streams_.console->flush();
      Reply2(host.System(command.c_str()));
      return true;
    }
    case 18: {
      const int32_t fd = static_cast<int32_t>(arg(0));
      crt::CrtStat st;
      const int rc = Find(fd, false) != nullptr ? host.Fstat(fd, st) : -1;
      // The 16 words are the two leading ones and the 14 fields, which are sent as zeros after a
      // failure.
      Reply2(rc == 0 ? 0 : -1, 16);
      if (rc != 0) st = crt::CrtStat{};
      const uint32_t fields[14] = {st.dev,
                                   st.ino,
                                   st.mode,
                                   static_cast<uint32_t>(static_cast<int32_t>(st.nlink)),
                                   static_cast<uint32_t>(static_cast<int32_t>(st.uid)),
                                   static_cast<uint32_t>(static_cast<int32_t>(st.gid)),
                                   st.rdev,
                                   static_cast<uint32_t>(st.size),
                                   static_cast<uint32_t>(st.atime),
                                   static_cast<uint32_t>(static_cast<uint64_t>(st.atime) >> 32),
                                   static_cast<uint32_t>(st.mtime),
                                   static_cast<uint32_t>(static_cast<uint64_t>(st.mtime) >> 32),
                                   static_cast<uint32_t>(st.ctime),
                                   static_cast<uint32_t>(static_cast<uint64_t>(st.ctime) >> 32)};
      std::copy(std::begin(fields), std::end(fields), reply_.begin() + 2);
      return true;
    }
    case kConsoleService: {
      const std::string text = Text(args, count);
      streams_.console->write(text.data(), static_cast<std::streamsize>(text.size()));
      console_written_ = true;
      return false;
    }
    default:
      *streams_.errors << "\nunknown service called\n" << std::flush;
      return false;
  }
}

}  // namespace tk40912::run
