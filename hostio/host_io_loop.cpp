/*
 * Serves the I/O requests that a board program posts in a ring in its memory, by polling. Run
 * paces the polling; Pass reads the status block, stages the new ring words in ring_, hands each
 * request to its handler through the kServices table, and writes back the reply, the read position
 * and the processed count. A handler leaves its answer in reply_ and reply_length_ and returns
 * true, or returns false when there is none. There is one reply block, so of several replies in a
 * pass the last one reaches the board.
 */
#include "host_io_loop.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "service_names.h"
#include "trace/recorder.h"

namespace tk::hostio {

namespace crt = platform::crt;

namespace {

// A stop that never comes, for passes outside Run.
const platform::StopFlag kNeverStopped{false};

// A host call gave up its wait for the outside world because the loop stops.
struct Interrupted {};

// A file position the board's 32-bit run-time can hold, or -1 with EOVERFLOW.
off_t Within32Bits(off_t position) {
  if (position <= INT32_MAX) return position;
  errno = EOVERFLOW;
  return -1;
}

}  // namespace

HostIoLoop::HostIoLoop(BoardMemory& memory, const RingLayout& layout, const ServiceStreams& streams)
    : memory_(memory),
      layout_(layout),
      streams_(streams),
      stop_(&kNeverStopped),
      // Filled from the board before they are read: left uninitialised, so
      // that a loop costs no pages it does not use.
      status_(std::make_unique_for_overwrite<uint32_t[]>(TK_RPC_STATUS_WORDS)),
      ring_(std::make_unique_for_overwrite<uint32_t[]>(TK_RPC_RING_WORDS)),
      reply_(TK_RPC_REPLY_WORDS, 0),
      chars_(TK_RPC_TEXT_MAX + 1, 0) {}

// Turns a board address into a word offset from the ring's start: with unit 4, an address 40 above
// the start gives 10. An address below the start wraps round to a huge unsigned distance and fails
// the same range check. The offset TK_RPC_RING_WORDS, one past the last word, is allowed as an end
// position.
uint32_t HostIoLoop::ToOffset(uint32_t address, const char* what) const {
  const uint32_t distance = address - layout_.ring_addr;
  if (distance % layout_.unit != 0 || distance / layout_.unit > TK_RPC_RING_WORDS) {
    throw ServiceError(std::string(what) + " outside the request ring");
  }
  return distance / layout_.unit;
}

// Returns false, with nothing written to the board, when the posted count equals the processed
// one. Otherwise it carries out what the staged words hold and returns true, which keeps Run at
// its busy pace.
bool HostIoLoop::Pass() {
  // A pass that finds no request is no event: the idle loop would drown the timeline.
  const uint64_t pass_start = trace::On() ? trace::Now() : 0;
  if (!memory_.Read(layout_.status_addr, status_.get(), TK_RPC_STATUS_WORDS)) {
    throw ServiceError("status block reading failure");
  }
  const uint32_t posted = status_[TK_RPC_POSTED];
  if (posted == processed_) return false;

  // Stage the new words: up to the wrap end, then from the ring start.
  const uint32_t write_offset = ToOffset(status_[TK_RPC_WRITE_POS], "write position");
  uint32_t from = read_offset_;
  uint32_t staged = 0;
  uint32_t before_wrap = 0;
  bool wrapped = false;
  // A write position below the read position means the program went back to the ring start. With
  // read 100, wrap end 110 and write 5, the first block is 10 words from offset 100 and the second
  // 5 words from offset 0, laid one after the other in ring_. As write is below read, both
  // together fit in the ring's size.
  if (write_offset < from) {
    const uint32_t wrap_offset = ToOffset(status_[TK_RPC_WRAP_END], "wrap end");
    if (wrap_offset < from) throw ServiceError("wrap end below the read position");
    before_wrap = wrap_offset - from;
    if (before_wrap > 0 && !memory_.Read(layout_.ring_addr + from * layout_.unit, ring_.get(), before_wrap)) {
      throw ServiceError("error reading block from board");
    }
    staged = before_wrap;
    wrapped = true;
    from = 0;
  }
  if (write_offset > from) {
    if (!memory_.Read(layout_.ring_addr + from * layout_.unit, ring_.get() + staged, write_offset - from)) {
      throw ServiceError("error reading block from board");
    }
    staged += write_offset - from;
  }

  // Carry out the posted requests that the staged words hold.
  replied_ = false;
  uint32_t cursor = 0;
  const uint32_t first_processed = processed_;
  // The posted count can lag behind the staged words or run ahead of them, so the walk ends at
  // whichever limit comes first and the rest waits for a later pass.
  while (processed_ != posted && cursor < staged) {
    // A request is a length word, a service number and then that many argument words. This check
    // must precede the length test below, whose subtraction is unsigned: with 12 words staged and
    // the cursor at 7, a length up to 3 fits.
    if (staged - cursor < 2) throw ServiceError("request header runs past the words read from the ring");
    const int32_t length = static_cast<int32_t>(ring_[cursor]);
    const uint32_t service = ring_[cursor + 1];
    if (length < 0) {
      const Service* known = FindService(service);
      throw ServiceError(known != nullptr && known->takes_text ? "string buffer overflow" : "negative request length");
    }
    if (static_cast<uint32_t>(length) > staged - cursor - 2) {
      throw ServiceError("request runs past the words read from the ring");
    }
    // Reply2 picks up errno only while error_ is 0, so both start at 0 for each request; otherwise
    // an earlier failure would be reported again.
    error_ = 0;
    errno = 0;
    data_bytes_ = 0;
    const uint64_t request_start = trace::On() ? trace::Now() : 0;
    const bool replies = CarryOut(service, ring_.get() + cursor + 2, static_cast<uint32_t>(length));
    if (replies) replied_ = true;
    if (request_start != 0) {
      trace::Span(trace::ThreadTrack(), "service request", request_start, trace::Now(),
                  {{"number", service}, {"service", ServiceName(service)}, {"bytes", data_bytes_},
                   {"result", replies ? static_cast<int32_t>(reply_[0]) : 0}});
    }
    cursor += static_cast<uint32_t>(length) + 2;
    ++processed_;
  }
  // The host has read up to the end of the last request it carried out; the
  // words of requests not yet counted in `posted` are read again next pass.
  if (wrapped && cursor >= before_wrap) {
    // Turns the staged position back into a ring offset: with 10 words before the wrap and the
    // cursor at 15, reading goes on at 5. A cursor at 7 is still before the wrap, and the old
    // offset just grows by 7.
    read_offset_ = cursor - before_wrap;
  } else {
    read_offset_ += cursor;
  }
  // The flush comes before the processed count is written, so console output has been handed on by
  // the time the program sees its requests as done.
  if (console_written_) {
    streams_.console->flush();
    console_written_ = false;
  }

  const uint32_t cursor_requests = processed_ - first_processed;
  uint32_t* const host_words = status_.get() + TK_RPC_PROCESSED;
  status_[TK_RPC_PROCESSED] = processed_;
  status_[TK_RPC_READ_POS] = layout_.ring_addr + read_offset_ * layout_.unit;
  uint32_t& reply_length = status_[TK_RPC_REPLY_LENGTH];
  // Without a reply in this pass the length read from the board stays, since the write of the host
  // words below covers it too.
  if (replied_) reply_length = reply_length_;
  if (reply_length > TK_RPC_REPLY_WORDS) throw ServiceError("reply length beyond the reply block");
  if (reply_length != 0 &&
      !memory_.Write(layout_.ring_addr + TK_RPC_RING_WORDS * layout_.unit, reply_.data(), reply_length)) {
    throw ServiceError("_read data writing to board failure");
  }
  // The count goes last, in a write of its own: a block's words may reach the
  // board in any order, and a board that sees the new count reads the reply
  // length and the read position at once.
  const uint32_t after_count = layout_.status_addr + (TK_RPC_PROCESSED + 1) * layout_.unit;
  if (!memory_.Write(after_count, host_words + 1, TK_RPC_HOST_WORDS - 1) ||
      !memory_.Write(layout_.status_addr + TK_RPC_PROCESSED * layout_.unit, host_words, 1)) {
    throw ServiceError("status block writing failure");
  }
  if (pass_start != 0) trace::Span(trace::ThreadTrack(), "service pass", pass_start, trace::Now(), {{"requests", cursor_requests}});
  return true;
}

// Polls until the stop is set or a pass throws. Returns true for an error, false for a stop or an
// interrupted wait.
bool HostIoLoop::Run(StopRequest& stop) {
  stop_ = &stop.Flag();
  bool failed = false;
  constexpr std::chrono::microseconds kIdlePause = std::chrono::milliseconds(kPassMilliseconds);
  std::chrono::microseconds pause = kIdlePause;
  for (;;) {
    stop.SleepUnlessSet(pause);
    // The stop is read before the pass, so one more pass follows once it is set, and requests
    // posted just before it are still carried out.
    const bool last = stop.IsSet();
    try {
      // After a pass with work the next one follows in kBusyPause; each idle pass doubles the
      // pause up to kIdlePause.
      pause = Pass() ? kBusyPause : std::min(pause * 2, kIdlePause);
    } catch (const Interrupted&) {
      // Not a failure: the stop cut short a handler's wait. Pass was left before its status write,
      // so the board does not see that request as processed.
      break;
    } catch (const std::exception& error) {
      *streams_.errors << "\nerror in VX_IO_Service: " << error.what() << "\n" << std::flush;
      failed = true;
      break;
    }
    if (last) break;
  }
  stop_ = &kNeverStopped;
  // Files the program left open are closed with the service: a host process
  // that serves program after program keeps no descriptor of theirs.
  for (const auto& [fd, descriptor] : descriptors_) streams_.host->Close(fd);
  descriptors_.clear();
  return failed;
}

// Text comes one character to a word, in the low byte, and ends at a zero byte or after count
// words. The words taken, end mark included, go to used: for a, b, 0, c it is 3.
std::string HostIoLoop::Text(const uint32_t* words, uint32_t count, uint32_t* used) {
  if (count > TK_RPC_TEXT_MAX) throw ServiceError("string buffer overflow");
  uint32_t n = 0;
  while (n < count && (words[n] & 0xFFu) != 0) {
    chars_[n] = static_cast<uint8_t>(words[n]);
    ++n;
  }
  if (used != nullptr) *used = n < count ? n + 1 : n;
  return std::string(reinterpret_cast<const char*>(chars_.data()), n);
}

// The result points into descriptors_ or standard_, or is null with errno set to EBADF for the
// reply. Closing 0, 1 or 2 therefore fails unless the program opened that number itself.
HostIoLoop::Descriptor* HostIoLoop::Find(int32_t fd, bool for_close) {
  // Only descriptors that the program opened, and the standard ones for
  // everything but a close: the host process's own stay out of reach.
  if (auto it = descriptors_.find(fd); it != descriptors_.end()) return &it->second;
  if (!for_close && fd >= 0 && fd <= 2) return &standard_[fd];
  errno = EBADF;
  return nullptr;
}

int32_t HostIoLoop::Error() const { return crt::CrtErrno(error_); }

// Puts the result and its error number at the head of the reply; Read and Fstat pass a greater
// length for the data behind them. errno counts only for a negative result, so nothing may change
// it between the failing call and this one.
void HostIoLoop::Reply2(int32_t result, uint32_t length) {
  if (result < 0 && error_ == 0) error_ = errno;
  reply_[0] = static_cast<uint32_t>(result);
  reply_[1] = static_cast<uint32_t>(Error());
  reply_length_ = length;
}

uint32_t HostIoLoop::Request::Arg(uint32_t i) const {
  if (i >= count) throw ServiceError("request of service " + std::to_string(service) + " lacks argument words");
  return args[i];
}

// The services the loop carries out, by number. A number not listed is
// reported and skipped.
const HostIoLoop::Service HostIoLoop::kServices[] = {
    {TK_RPC_PUTCHAR, false, &HostIoLoop::PutChar}, {TK_RPC_GETCHAR, false, &HostIoLoop::GetChar},
    {TK_RPC_OPEN, true, &HostIoLoop::Open},        {TK_RPC_CLOSE, false, &HostIoLoop::Close},
    {TK_RPC_READ, false, &HostIoLoop::Read},       {TK_RPC_WRITE, false, &HostIoLoop::Write},
    {TK_RPC_FLUSH, false, &HostIoLoop::Flush},     {TK_RPC_TELL, false, &HostIoLoop::Tell},
    {TK_RPC_SEEK, false, &HostIoLoop::Seek},       {TK_RPC_RENAME, true, &HostIoLoop::Rename},
    {TK_RPC_REMOVE, true, &HostIoLoop::Remove},    {TK_RPC_GETENV, true, &HostIoLoop::GetEnv},
    {TK_RPC_SYSTEM, true, &HostIoLoop::System},    {TK_RPC_FSTAT, false, &HostIoLoop::Fstat},
    {TK_RPC_CONSOLE, true, &HostIoLoop::Console},
};

const HostIoLoop::Service* HostIoLoop::FindService(uint32_t number) {
  for (const Service& service : kServices) {
    if (service.number == number) return &service;
  }
  return nullptr;
}

bool HostIoLoop::CarryOut(uint32_t service, const uint32_t* args, uint32_t count) {
  const Service* known = FindService(service);
  if (known == nullptr) {
    *streams_.errors << "\nunknown service called\n" << std::flush;
    return false;
  }
  return (this->*known->handler)(Request{service, args, count});
}

bool HostIoLoop::PutChar(const Request& request) {
  streams_.console->put(static_cast<char>(request.Arg(0) & 0xFFu));
  console_written_ = true;
  data_bytes_ = 1;
  return false;
}

bool HostIoLoop::GetChar(const Request&) {
  streams_.console->flush();  // a prompt shows before the wait for its answer
  const int c = streams_.host->GetChar(*stop_);
  if (c == HostCalls::kInterrupted) throw Interrupted{};
  reply_[0] = c == EOF ? 0xFFFFFFFFu : static_cast<uint32_t>(c);
  reply_length_ = 1;
  return true;
}

bool HostIoLoop::Open(const Request& request) {
  const uint32_t count = request.count;
  // The last word holds the open flags and the words before it the path. The test for 0 comes
  // first, as count - 1 would wrap round.
  if (count == 0 || count - 1 > TK_RPC_TEXT_MAX) throw ServiceError("string buffer overflow");
  const std::string path = Text(request.args, count - 1);
  const uint32_t flags = request.args[count - 1];
  const int fd = streams_.host->Open(path.c_str(), crt::HostOpenFlags(flags));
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

bool HostIoLoop::Close(const Request& request) {
  const int32_t fd = static_cast<int32_t>(request.Arg(0));
  int rc = -1;
  if (Find(fd, true) != nullptr) {
    rc = streams_.host->Close(fd);
    descriptors_.erase(fd);
  }
  // Close answers 1 for success and 0 for failure. Neither is negative, so Reply2 leaves errno
  // alone and the failure branch below fills in the error number itself.
  Reply2(rc == 0 ? 1 : 0);
  if (rc != 0) {
    error_ = errno;
    reply_[1] = static_cast<uint32_t>(Error());
  }
  return true;
}

bool HostIoLoop::Read(const Request& request) {
  HostCalls& host = *streams_.host;
  const int32_t fd = static_cast<int32_t>(request.Arg(0));
  const uint32_t wanted = request.Arg(2);
  if (wanted > TK_RPC_READ_WORDS_MAX) throw ServiceError("_read function overflows buffer");
  Descriptor* d = Find(fd, false);
  if (d == nullptr) {
    Reply2(-1);
    return true;
  }
  // Standard input comes one character to a word, as soon as there is some,
  // with the wait stoppable.
  const bool input = d == &standard_[0];
  if (input || d->mode != Mode::Binary) {
    ssize_t n = 0;
    if (input) {
      streams_.console->flush();  // a prompt shows before the wait for its answer
      n = host.ReadInput(chars_.data(), wanted, *stop_);
      if (n == HostCalls::kInterrupted) throw Interrupted{};
    } else {
      n = d->mode == Mode::TranslatedText ? host.ReadText(fd, chars_.data(), wanted, d->lookahead)
                                          : host.Read(fd, chars_.data(), wanted);
    }
    if (n < 0) {
      Reply2(-1);
      return true;
    }
    if (static_cast<size_t>(n) > TK_RPC_TEXT_MAX) throw ServiceError("host-to-board buffer overflow");
    for (ssize_t i = 0; i < n; ++i) reply_[2 + i] = chars_[static_cast<size_t>(i)];
    data_bytes_ = n;
    Reply2(static_cast<int32_t>(n), static_cast<uint32_t>(n) + 2);
    return true;
  }
  const ssize_t n = host.Read(fd, reinterpret_cast<uint8_t*>(reply_.data() + 2), size_t{wanted} * 4);
  if (n < 0) {
    Reply2(-1);
    return true;
  }
  // Bytes are rounded up to whole words: 10 bytes read give a result of 3 and a reply of 5 words.
  const uint32_t touched = static_cast<uint32_t>((n + 3) / 4);
  data_bytes_ = n;
  Reply2(static_cast<int32_t>(touched), touched + 2);
  return true;
}

bool HostIoLoop::Write(const Request& request) {
  HostCalls& host = *streams_.host;
  const int32_t fd = static_cast<int32_t>(request.Arg(0));
  const uint32_t n = request.Arg(1);
  Descriptor* d = Find(fd, false);
  const bool text = d != nullptr && d->mode != Mode::Binary;
  if (text && n > TK_RPC_TEXT_MAX) throw ServiceError("string buffer overflow");
  // Arg(1) above has made sure of two words, so the subtraction cannot wrap round. A count beyond
  // the data would send words of the next request to the file.
  if (n > request.count - 2) throw ServiceError("write count runs past its request's data words");
  if (d == nullptr) {
    Reply2(-1);
    return true;
  }
  // Characters waiting in the console stream go out first, or this direct write could overtake
  // them.
  if (fd == 1 || fd == 2) streams_.console->flush();
  const uint32_t* data = request.args + 2;
  ssize_t written = 0;
  if (text) {
    for (uint32_t i = 0; i < n; ++i) chars_[i] = static_cast<uint8_t>(data[i]);
    written = d->mode == Mode::TranslatedText ? host.WriteText(fd, chars_.data(), n) : host.Write(fd, chars_.data(), n);
  } else {
    written = host.Write(fd, reinterpret_cast<const uint8_t*>(data), size_t{n} * 4);
    if (written > 0) written /= 4;
  }
  if (written > 0) data_bytes_ = text ? written : written * 4;
  Reply2(written < 0 ? -1 : static_cast<int32_t>(written));
  return true;
}

bool HostIoLoop::Flush(const Request&) {
  streams_.console->flush();
  streams_.host->FlushAll();
  return false;
}

bool HostIoLoop::Tell(const Request& request) {
  const int32_t fd = static_cast<int32_t>(request.Arg(0));
  Descriptor* d = Find(fd, false);
  off_t pos = -1;
  if (d != nullptr) {
    pos = streams_.host->Seek(fd, 0, SEEK_CUR);
    // A lookahead of 0 or more is a character taken from the file but not yet given to the
    // program, so a host position of 11 is 10 for the program.
    if (pos > 0 && d->lookahead >= 0) --pos;
    pos = Within32Bits(pos);
  }
  Reply2(static_cast<int32_t>(pos));
  return true;
}

bool HostIoLoop::Seek(const Request& request) {
  const int32_t fd = static_cast<int32_t>(request.Arg(0));
  const int32_t offset = static_cast<int32_t>(request.Arg(1));
  Descriptor* d = Find(fd, false);
  off_t pos = -1;
  if (d != nullptr) {
    pos = streams_.host->Seek(fd, offset, SEEK_SET);
    // A character read ahead belongs to the old position and would otherwise turn up in the first
    // read after the seek. A failed seek keeps it, as the position has not moved.
    if (pos >= 0) d->lookahead = -1;
    pos = Within32Bits(pos);
  }
  Reply2(static_cast<int32_t>(pos));
  return true;
}

bool HostIoLoop::Rename(const Request& request) {
  uint32_t used = 0;
  const std::string from = Text(request.args, request.count, &used);
  // The second name begins right after the first one's end mark: for a, 0, b, 0 used is 2 and 2
  // words remain. Without that end mark nothing remains and the second name is empty.
  const std::string to = Text(request.args + used, request.count - used);
  Reply2(streams_.host->Rename(from.c_str(), to.c_str()) == 0 ? 0 : -1);
  return true;
}

bool HostIoLoop::Remove(const Request& request) {
  const std::string path = Text(request.args, request.count);
  Reply2(streams_.host->Remove(path.c_str()) == 0 ? 0 : -1);
  return true;
}

bool HostIoLoop::GetEnv(const Request& request) {
  const std::string name = Text(request.args, request.count);
  const char* value = streams_.host->GetEnv(name.c_str());  // unset: an empty value
  const size_t length = value == nullptr ? 0 : std::strlen(value);
  if (length >= TK_RPC_TEXT_MAX) throw ServiceError("host-to-board buffer overflow");
  // The value goes out one character to a word between a leading and a closing 0, so abc makes 5
  // words.
  reply_[0] = 0;
  for (size_t i = 0; i < length; ++i) reply_[1 + i] = static_cast<uint8_t>(value[i]);
  reply_[1 + length] = 0;
  reply_length_ = static_cast<uint32_t>(length) + 2;
  return true;
}

bool HostIoLoop::System(const Request& request) {
  const std::string command = Text(request.args, request.count);
  streams_.console->flush();
  const int status = streams_.host->System(command.c_str(), *stop_);
  if (status == HostCalls::kInterrupted) throw Interrupted{};
  Reply2(status);
  return true;
}

bool HostIoLoop::Fstat(const Request& request) {
  const int32_t fd = static_cast<int32_t>(request.Arg(0));
  crt::CrtStat st;
  const int rc = Find(fd, false) != nullptr ? streams_.host->Fstat(fd, st) : -1;
  // The 16 words are the result, the error number and the 14 fields below. A failed call sends
  // them all too, with the fields of a default CrtStat.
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

bool HostIoLoop::Console(const Request& request) {
  const std::string text = Text(request.args, request.count);
  streams_.console->write(text.data(), static_cast<std::streamsize>(text.size()));
  // As in PutChar, this only marks the console as written; the flush comes once, at the end of the
  // pass.
  console_written_ = true;
  data_bytes_ = static_cast<int64_t>(text.size());
  return false;
}

}  // namespace tk::hostio
