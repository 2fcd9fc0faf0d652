// The service loop of the host I/O service: reads the program's status block
// and request ring from board memory, carries out the requests on the host
// and writes the replies back. The layout, the words and the services are
// those of tk40912/rpc.h. Positions in the status block are addresses as the
// core's descriptor takes them: word addresses for a VX core, byte addresses
// for an ARM core. The loop counts in words and converts at the board
// boundary.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/crt_numbering.h"
#include "platform/host_calls.h"
#include "tk40912/rpc.h"

namespace tk::hostio {

// The time between passes of an idle loop.
inline constexpr uint32_t kPassMilliseconds = 10;
// After a pass that carried out requests the next one follows this soon, and
// the pause doubles with each pass without work until it is the idle one
// again: a program that talks to the host gets its answers at once, and an
// idle one costs the link no more than before (over the debug link each
// pass is a frame round trip).
inline constexpr std::chrono::microseconds kBusyPause{50};

using platform::HostCalls;

// Board memory as the service reaches it: blocks of 32-bit words at
// addresses of the core's descriptor. True for success.
class BoardMemory {
 public:
  virtual ~BoardMemory() = default;
  virtual bool Read(uint32_t address, uint32_t* words, uint32_t count) = 0;
  virtual bool Write(uint32_t address, const uint32_t* words, uint32_t count) = 0;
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
  std::ostream* console = nullptr;  // the console services
  std::ostream* errors = nullptr;   // the service's own messages
  HostCalls* host = nullptr;
};

// The request that ends the service loop. Setting it cuts the loop's sleep
// short, so the last pass follows at once rather than up to a period later,
// and a host call that waits on the outside world gives up its wait.
class StopRequest {
 public:
  explicit StopRequest(bool set = false) : set_(set), flag_(set) {}
  void Set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      set_ = true;
      flag_ = true;
    }
    changed_.notify_all();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
    flag_ = false;
  }
  bool IsSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
  }
  // What the host calls look at while they wait.
  const platform::StopFlag& Flag() const { return flag_; }
  // Sleeps `duration` unless the request is set, or comes meanwhile.
  void SleepUnlessSet(std::chrono::microseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, duration, [this] { return set_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_;
  platform::StopFlag flag_;
};

class HostIoLoop {
 public:
  HostIoLoop(BoardMemory& memory, const RingLayout& layout, const ServiceStreams& streams);

  // One pass without its sleep; whether it carried out requests. Throws
  // ServiceError.
  bool Pass();
  // The loop: a pass every 10 ms while the program asks nothing, and soon
  // after one that carried out requests (kBusyPause), until a pass that began with `stop` set has
  // been completed, or until an error, which is reported on the error
  // stream. A stop also ends a wait for standard input or a command, and
  // with it the loop, at once: the request stays unanswered. Releases the
  // text-mode set and closes the files the program left open on the way
  // out. True when an error ended it.
  bool Run(StopRequest& stop);

  uint32_t processed() const { return processed_; }

 private:
  enum class Mode { Binary, Text, TranslatedText };
  struct Descriptor {
    Mode mode = Mode::Binary;
    int lookahead = -1;
  };
  // The argument words of one request.
  struct Request {
    uint32_t service;
    const uint32_t* args;
    uint32_t count;
    // Argument `i`; a request without it is corrupt.
    uint32_t Arg(uint32_t i) const;
  };
  // One service: its number, whether its arguments are texts (for the
  // message of a corrupt length) and its handler, which returns true when it
  // wrote a reply.
  struct Service {
    uint32_t number;
    bool takes_text;
    bool (HostIoLoop::*handler)(const Request&);
  };
  static const Service* FindService(uint32_t number);

  bool PutChar(const Request& request);
  bool GetChar(const Request& request);
  bool Open(const Request& request);
  bool Close(const Request& request);
  bool Read(const Request& request);
  bool Write(const Request& request);
  bool Flush(const Request& request);
  bool Tell(const Request& request);
  bool Seek(const Request& request);
  bool Rename(const Request& request);
  bool Remove(const Request& request);
  bool GetEnv(const Request& request);
  bool System(const Request& request);
  bool Fstat(const Request& request);
  bool Console(const Request& request);

  bool CarryOut(uint32_t service, const uint32_t* args, uint32_t count);
  Descriptor* Find(int32_t fd, bool for_close);
  std::string Text(const uint32_t* words, uint32_t count, uint32_t* used = nullptr);
  void Reply2(int32_t result, uint32_t length = 2);
  int32_t Error() const;
  uint32_t ToOffset(uint32_t address, const char* what) const;

  static const Service kServices[];

  BoardMemory& memory_;
  RingLayout layout_;
  ServiceStreams streams_;
  // Set while Run runs: its stop's flag. A lone Pass() waits as long as the
  // outside world makes it.
  const platform::StopFlag* stop_;
  // Copies of the status block and of the ring words of one pass.
  std::unique_ptr<uint32_t[]> status_;
  std::unique_ptr<uint32_t[]> ring_;
  uint32_t processed_ = 0;
  uint32_t read_offset_ = 0;  // words from the ring start
  uint32_t reply_length_ = 0;
  bool replied_ = false;
  bool console_written_ = false;
  int error_ = 0;  // host errno of the request being carried out
  int64_t data_bytes_ = 0;  // file or console bytes the request moved, for the timeline
  std::vector<uint32_t> reply_;
  std::vector<uint8_t> chars_;
  // Descriptors opened through the service, with their mode; the standard
  // ones are served as binary.
  std::map<int32_t, Descriptor> descriptors_;
  Descriptor standard_[3];
};

}  // namespace tk::hostio
