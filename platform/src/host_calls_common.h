// The host calls that read alike on both systems: the run-time's descriptors,
// environment and streams. Each system adds how it opens a file and what a
// command's status means.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/host_calls.h"

namespace tk::platform {

class CommonHostCalls : public HostCalls {
 public:
  int Close(int fd) override { return ::close(fd); }
  ssize_t Read(int fd, uint8_t* out, size_t count) override {
    return Whole(count, [&](size_t done) { return ::read(fd, out + done, count - done); });
  }
  ssize_t ReadText(int fd, uint8_t* out, size_t count, int& lookahead) override {
    return crt::ReadText(fd, out, count, lookahead);
  }
  ssize_t Write(int fd, const uint8_t* data, size_t count) override {
    return Whole(count, [&](size_t done) { return ::write(fd, data + done, count - done); });
  }
  ssize_t WriteText(int fd, const uint8_t* data, size_t count) override { return crt::WriteText(fd, data, count); }
  off_t Seek(int fd, off_t offset, int whence) override { return ::lseek(fd, offset, whence); }
  int Rename(const char* from, const char* to) override { return std::rename(from, to); }
  int Remove(const char* path) override { return ::unlink(path); }
  const char* GetEnv(const char* name) override { return std::getenv(name); }
  int Fstat(int fd, crt::CrtStat& out) override { return crt::CrtFstat(fd, out); }
  void FlushAll() override { std::fflush(nullptr); }

 private:
  // Calls `call(done)` until `count` bytes, the end (0) or an error; an
  // interrupted call is repeated, and an error after some bytes reports the
  // bytes.
  template <typename Call>
  static ssize_t Whole(size_t count, Call call) {
    size_t done = 0;
    while (done < count) {
      const ssize_t n = call(done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
  }
};

}  // namespace tk::platform
