// The host calls that carry out a board program's console and file requests:
// this host's own file, environment and command calls, with its conventions
// (-1 and errno on failure) and the run-time's text mode. The real host is
// RealHostCalls(), or MakeHostCalls() for a program of its own streams,
// directory and environment; tests put a scripted host in its place.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crt_numbering.h"

namespace tk::platform {

// Set from another thread when the calls' user stops: a call that waits on
// the outside world (standard input, a command) then gives up its wait.
using StopFlag = std::atomic<bool>;

class HostCalls {
 public:
  // What a waiting call returns when it gave up because `stop` was set.
  static constexpr int kInterrupted = -2;

  virtual ~HostCalls() = default;
  // One character of standard input, EOF at its end.
  virtual int GetChar(const StopFlag& stop) = 0;
  // Up to `count` bytes of standard input, as soon as there are some (a
  // line of a terminal, what a pipe or file holds): their number, 0 at the
  // end, -1 on an error, kInterrupted. Shares GetChar's buffered input.
  virtual ssize_t ReadInput(uint8_t* out, size_t count, const StopFlag& stop) {
    if (count == 0) return 0;
    const int c = GetChar(stop);
    if (c == kInterrupted) return kInterrupted;
    if (c < 0) return 0;
    out[0] = static_cast<uint8_t>(c);
    return 1;
  }
  // A file the call creates may be read and written; the descriptor is not
  // inherited by commands the program runs.
  virtual int Open(const char* path, int host_flags) = 0;
  virtual int Close(int fd) = 0;
  // Reads and writes go on until `count` bytes, the end of the file or an
  // error after some bytes were moved.
  virtual ssize_t Read(int fd, uint8_t* out, size_t count) = 0;
  virtual ssize_t ReadText(int fd, uint8_t* out, size_t count, int& lookahead) = 0;
  virtual ssize_t Write(int fd, const uint8_t* data, size_t count) = 0;
  virtual ssize_t WriteText(int fd, const uint8_t* data, size_t count) = 0;
  virtual off_t Seek(int fd, off_t offset, int whence) = 0;
  virtual int Rename(const char* from, const char* to) = 0;
  virtual int Remove(const char* path) = 0;
  virtual const char* GetEnv(const char* name) = 0;
  // Runs the command; its exit status, or -1 when it cannot be run. A
  // command still running when the wait is given up goes on by itself.
  virtual int System(const char* command, const StopFlag& stop) = 0;
  virtual int Fstat(int fd, crt::CrtStat& out) = 0;
  virtual void FlushAll() = 0;
};

// This host's calls.
HostCalls& RealHostCalls();

#ifndef _WIN32
// Where the calls of one served program go when the process serves others
// too. The descriptors stay the caller's, open while the calls are used.
struct HostCallsSetup {
  int input = 0;    // what the program reads as its standard input; -1: its end
  int console = 1;  // what it writes to its descriptor 1, and a command's output
  int errors = 2;   // what it writes to its descriptor 2, and a command's errors
  // A directory descriptor that relative file names and commands start
  // from; -1: the process's working directory.
  int directory = -1;
  // "NAME=value" entries, the program's and its commands' environment;
  // none: the process's own.
  std::optional<std::vector<std::string>> environment;
};

// Calls with their own streams, directory and environment; a file the
// program opens never gets descriptor 0, 1 or 2, which are its streams.
std::unique_ptr<HostCalls> MakeHostCalls(HostCallsSetup setup);
#endif

}  // namespace tk::platform
