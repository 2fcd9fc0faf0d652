// The host calls on a POSIX host. Standard input and a command's end are
// waited for in short polls, so that a stop is seen within a few
// milliseconds whatever the outside world does.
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

#include "host_calls_common.h"

extern char** environ;

namespace tk::platform {
namespace {

// How often a waiting call looks at the stop flag.
constexpr int kStopLookMilliseconds = 10;

class PosixHostCalls final : public CommonHostCalls {
 public:
  int GetChar(const StopFlag& stop) override {
    if (next_ < end_) return input_[next_++];
    for (;;) {
      pollfd input{STDIN_FILENO, POLLIN, 0};
      const int ready = ::poll(&input, 1, kStopLookMilliseconds);
      if (ready > 0) {
        const ssize_t n = ::read(STDIN_FILENO, input_, sizeof input_);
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

  int Open(const char* path, int host_flags) override { return ::open(path, host_flags | O_CLOEXEC, 0666); }

  // As system() does: /bin/sh -c, with the loader deaf to the terminal's
  // interrupt and quit while the command runs, and the command not.
  int System(const char* command, const StopFlag& stop) override {
    std::fflush(nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction old_int {}, old_quit {};
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    const int status = SpawnAndWait(command, stop);
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    if (status == kInterrupted || status == -1) return status;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

 private:
  // The command's wait status, -1 when it cannot be run, kInterrupted when
  // the stop came first.
  static int SpawnAndWait(const char* command, const StopFlag& stop) {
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
    const int spawned = posix_spawn(&child, shell, nullptr, &attributes, argv, environ);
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

  unsigned char input_[4096];
  size_t next_ = 0;
  size_t end_ = 0;
};

}  // namespace

HostCalls& RealHostCalls() {
  static PosixHostCalls host;
  return host;
}

}  // namespace tk::platform
