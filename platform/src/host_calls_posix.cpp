// The host calls on a POSIX host. Standard input and a command's end are
// waited for in short polls, so that a stop is seen within a few
// milliseconds whatever the outside world does. The process's own calls
// (RealHostCalls) are those of a setup with the standard descriptors, the
// working directory and the process's environment.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host_calls_common.h"

extern char** environ;

namespace tk::platform {
namespace {

// How often a waiting call looks at the stop flag.
constexpr int kStopLookMilliseconds = 10;

// The lowest descriptor a program's file gets: below it are its streams.
constexpr int kFirstFileDescriptor = 3;

class PosixHostCalls final : public CommonHostCalls {
 public:
  // `own` tells the process's own calls from a served program's.
  PosixHostCalls(HostCallsSetup setup, bool own)
      : setup_(std::move(setup)), own_(own), directory_(setup_.directory < 0 ? AT_FDCWD : setup_.directory) {
    if (setup_.environment) {
      for (std::string& entry : *setup_.environment) environment_.push_back(entry.data());
      environment_.push_back(nullptr);
    }
  }

  int GetChar(const StopFlag& stop) override {
    if (next_ < end_) return input_[next_++];
    if (setup_.input < 0) return EOF;
    for (;;) {
      pollfd input{setup_.input, POLLIN, 0};
      const int ready = ::poll(&input, 1, kStopLookMilliseconds);
      if (ready > 0) {
        const ssize_t n = ::read(setup_.input, input_, sizeof input_);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return EOF;
        next_ = 1;
        end_ = static_cast<size_t>(n);
        return input_[0];
      }
      if (ready < 0 && errno != EINTR) return EOF;
      if (stop.load()) return kInterrupted;
    }
  }

  ssize_t ReadInput(uint8_t* out, size_t count, const StopFlag& stop) override {
    if (count == 0) return 0;
    if (next_ == end_) {
      const int c = GetChar(stop);  // waits, with the stop looked at, and fills the buffer
      if (c == kInterrupted) return kInterrupted;
      if (c == EOF) return 0;
      --next_;
    }
    const size_t n = std::min(count, end_ - next_);
    std::memcpy(out, input_ + next_, n);
    next_ += n;
    return static_cast<ssize_t>(n);
  }

  int Open(const char* path, int host_flags) override {
    const int fd = ::openat(directory_, path, host_flags | O_CLOEXEC, 0666);
    if (fd < 0 || fd >= kFirstFileDescriptor || own_) return fd;
    // The process has closed one of its standard descriptors: the file
    // moves above them, so that it is never taken for a stream.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFileDescriptor);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
  }
  ssize_t Read(int fd, uint8_t* out, size_t count) override { return CommonHostCalls::Read(Host(fd), out, count); }
  ssize_t ReadText(int fd, uint8_t* out, size_t count, int& lookahead) override {
    return CommonHostCalls::ReadText(Host(fd), out, count, lookahead);
  }
  ssize_t Write(int fd, const uint8_t* data, size_t count) override {
    return CommonHostCalls::Write(Host(fd), data, count);
  }
  ssize_t WriteText(int fd, const uint8_t* data, size_t count) override {
    return CommonHostCalls::WriteText(Host(fd), data, count);
  }
  off_t Seek(int fd, off_t offset, int whence) override { return CommonHostCalls::Seek(Host(fd), offset, whence); }
  int Fstat(int fd, crt::CrtStat& out) override { return CommonHostCalls::Fstat(Host(fd), out); }
  int Rename(const char* from, const char* to) override { return ::renameat(directory_, from, directory_, to); }
  int Remove(const char* path) override { return ::unlinkat(directory_, path, 0); }
  const char* GetEnv(const char* name) override {
    if (!setup_.environment) return std::getenv(name);
    const size_t length = std::strlen(name);
    for (const std::string& entry : *setup_.environment) {
      if (entry.size() > length && entry[length] == '=' && entry.compare(0, length, name) == 0) {
        return entry.c_str() + length + 1;
      }
    }
    return nullptr;
  }

  // As system() does: /bin/sh -c, with the loader deaf to the terminal's
  // interrupt and quit while the command runs, and the command not.
  int System(const char* command, const StopFlag& stop) override {
    std::fflush(nullptr);
    if (!own_) return Status(SpawnAndWait(command, stop));
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction old_int {}, old_quit {};
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    const int status = SpawnAndWait(command, stop);
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    return Status(status);
  }

 private:
  // A command's exit status from its wait status.
  static int Status(int status) {
    if (status == kInterrupted || status == -1) return status;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

  // The host descriptor of a program's descriptor: its streams are the
  // setup's.
  int Host(int fd) const {
    switch (fd) {
      case 0:
        return setup_.input;
      case 1:
        return setup_.console;
      case 2:
        return setup_.errors;
      default:
        return fd;
    }
  }

  // The command's wait status, -1 when it cannot be run, kInterrupted when
  // the stop came first. A served program's command gets its streams,
  // directory and environment; a process serves other programs meanwhile, so
  // its own signal handling is left alone.
  int SpawnAndWait(const char* command, const StopFlag& stop) {
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return -1;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    char shell[] = "/bin/sh";
    char option[] = "-c";
    char* argv[] = {shell, option, const_cast<char*>(command), nullptr};
    pid_t child = 0;
    int spawned = 0;
    if (own_) {
      spawned = posix_spawn(&child, shell, nullptr, &attributes, argv, environ);
    } else {
      posix_spawn_file_actions_t actions;
      if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attributes);
        return -1;
      }
      const int streams[3] = {setup_.input, setup_.console, setup_.errors};
      for (int fd = 0; fd < 3; ++fd) {
        if (streams[fd] < 0) {
          posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        } else {
          posix_spawn_file_actions_adddup2(&actions, streams[fd], fd);
        }
      }
      if (setup_.directory >= 0) posix_spawn_file_actions_addfchdir_np(&actions, setup_.directory);
      char** env = setup_.environment ? environment_.data() : environ;
      spawned = posix_spawn(&child, shell, &actions, &attributes, argv, env);
      posix_spawn_file_actions_destroy(&actions);
    }
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return -1;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(child, &status, WNOHANG);
      if (done == child) return status;
      if (done < 0 && errno != EINTR) return -1;
      if (stop.load()) return kInterrupted;
      timespec pause{0, kStopLookMilliseconds * 1000000L};
      ::nanosleep(&pause, nullptr);
    }
  }

  HostCallsSetup setup_;
  const bool own_;
  const int directory_;
  std::vector<char*> environment_;  // the setup's entries as a command takes them
  unsigned char input_[4096];
  size_t next_ = 0;
  size_t end_ = 0;
};

}  // namespace

HostCalls& RealHostCalls() {
  static PosixHostCalls host(HostCallsSetup{}, true);
  return host;
}

std::unique_ptr<HostCalls> MakeHostCalls(HostCallsSetup setup) {
  return std::make_unique<PosixHostCalls>(std::move(setup), false);
}

}  // namespace tk::platform
