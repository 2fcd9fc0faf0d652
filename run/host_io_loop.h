// The service loop of the host I/O service: reads the program's status block
// and request ring from board memory, carries out the requests on the host
// and writes the replies back.
//
// Layout in board memory (offsets in words from the section addresses):
//   status block, 8 words: posted, write_pos, wrap_end, -, processed,
//   read_pos, reply_words, -
//   request ring, 0x20000 words: requests [L, service, L argument words]
//   reply block at ring + 0x20000 words, at most 0x8002 words
// Positions in the status block are addresses as the core's descriptor takes
// them: word addresses for a VX core, byte addresses for an ARM core. The
// loop counts in words and converts at the board boundary.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/crt_numbering.h"

namespace tk40912::run {

inline constexpr uint32_t kStatusWords = 8;
inline constexpr uint32_t kRingWords = 0x20000;
inline constexpr uint32_t kReplyWords = 0x8002;
inline constexpr uint32_t kTextChars = 0x8000;
inline constexpr uint32_t kConsoleService = 0xFF000002u;
inline constexpr uint32_t kPassMilliseconds = 10;

// Board memory as the service reaches it: blocks of 32-bit words at
// addresses of the core's descriptor. True for success.
class BoardMemory {
 public:
  virtual ~BoardMemory() = default;
  virtual bool Read(uint32_t address, uint32_t* words, uint32_t count) = 0;
  virtual bool Write(uint32_t address, const uint32_t* words, uint32_t count) = 0;
};

// The host calls behind the services, with the host's own conventions
// (-1 and errno on failure). The real host is HostCalls::Real().
class HostCalls {
 public:
  virtual ~HostCalls() = default;
  virtual int GetChar() = 0;  // EOF at the end of input
  virtual int Open(const char* path, int host_flags) = 0;
  virtual int Close(int fd) = 0;
  virtual ssize_t Read(int fd, uint8_t* out, size_t count) = 0;
  virtual ssize_t ReadText(int fd, uint8_t* out, size_t count, int& lookahead) = 0;
  virtual ssize_t Write(int fd, const uint8_t* data, size_t count) = 0;
  virtual ssize_t WriteText(int fd, const uint8_t* data, size_t count) = 0;
  virtual off_t Seek(int fd, off_t offset, int whence) = 0;
  virtual int Rename(const char* from, const char* to) = 0;
  virtual int Remove(const char* path) = 0;
  virtual const char* GetEnv(const char* name) = 0;
  virtual int System(const char* command) = 0;  // exit status, or -1
  virtual int Fstat(int fd, platform::crt::CrtStat& out) = 0;
  virtual void FlushAll() = 0;

  static HostCalls& Real();
};

// An error that ends the service; its text follows "error in VX_IO_Service: ".
class ServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RingLayout {
  uint32_t status_addr = 0;
  uint32_t ring_addr = 0;
  uint32_t unit = 1;  // address units per word: 1 for a VX core, 4 for an ARM core
};

struct ServiceStreams {
  std::ostream* console = nullptr;  // services 1 and 0xFF000002
  std::ostream* errors = nullptr;   // the service's own messages
  HostCalls* host = nullptr;
};

// The request that ends the service loop. Setting it cuts the loop's sleep
// short, so the last pass follows at once rather than up to a period later.
class StopRequest {
 public:
  explicit StopRequest(bool set = false) : set_(set) {}
  void Set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
  }
  bool IsSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
  }
  // Sleeps `duration` unless the request is set, or comes meanwhile.
  void SleepUnlessSet(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, duration, [this] { return set_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_;
};

class HostIoLoop {
 public:
  // `status_copy` holds 8 words, `ring_copy` 0x20000 words; both stay the
  // caller's.
  HostIoLoop(BoardMemory& memory, const RingLayout& layout, uint32_t* status_copy, uint32_t* ring_copy,
             const ServiceStreams& streams);

  // One pass without its sleep. Throws ServiceError.
  void Pass();
  // The loop: a pass every 10 ms until a pass that began with `stop` set has
  // been completed, or until an error, which is reported on the error
  // stream. Releases the text-mode set on the way out.
  void Run(StopRequest& stop);

  uint32_t processed() const { return processed_; }

 private:
  enum class Mode { Binary, Text, TranslatedText };
  struct Descriptor {
    Mode mode = Mode::Binary;
    int lookahead = -1;
  };

  bool CarryOut(uint32_t service, const uint32_t* args, uint32_t count);
  Descriptor* Find(int32_t fd, bool for_close);
  std::string Text(const uint32_t* words, uint32_t count, uint32_t* used = nullptr);
  void Reply2(int32_t result, uint32_t length = 2);
  int32_t Error() const;
  uint32_t ToOffset(uint32_t address, const char* what) const;

  BoardMemory& memory_;
  RingLayout layout_;
  uint32_t* status_;
  uint32_t* ring_;
  ServiceStreams streams_;
  uint32_t processed_ = 0;
  uint32_t read_offset_ = 0;  // words from the ring start
  uint32_t reply_length_ = 0;
  bool replied_ = false;
  bool console_written_ = false;
  int error_ = 0;  // host errno of the request being carried out
  std::vector<uint32_t> reply_;
  std::vector<uint8_t> chars_;
  // Descriptors opened through the service, with their mode; the standard
  // ones are served as binary.
  std::map<int32_t, Descriptor> descriptors_;
  Descriptor standard_[3];
};

}  // namespace tk40912::run
