#include "file_range.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <stdio.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <new>

namespace tk::platform::detail {

namespace {

// One read at a position. Windows' run-time has no positioned read: there
// the descriptor is positioned first.
long long ReadSome(int descriptor, std::uint8_t* into, std::size_t n, std::uint64_t offset) {
#ifdef _WIN32
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return -1;
  if (::_lseeki64(descriptor, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
  const unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
  return ::_read(descriptor, into, chunk);
#else
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return -1;
  return ::pread(descriptor, into, n, static_cast<off_t>(offset));
#endif
}

}  // namespace

std::size_t ReadFileRange(int descriptor, std::uint64_t offset, std::span<std::uint8_t> buffer) noexcept {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const long long got = ReadSome(descriptor, buffer.data() + done, buffer.size() - done, offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool FileHoldsRange(int descriptor, std::uint64_t offset, std::uint64_t length) noexcept {
#ifdef _WIN32
  struct _stat64 info {};
  if (::_fstat64(descriptor, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return false;
#else
  struct stat info {};
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return false;
#endif
  const auto size = static_cast<std::uint64_t>(info.st_size);
  return offset <= size && length <= size - offset;
}

#ifndef _WIN32
namespace {

// sendfile has no MSG_NOSIGNAL: SIGPIPE stays blocked in this thread while
// an object lives, and one raised meanwhile (not pending before) is taken
// back before the thread's own mask returns.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    held_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
    was_pending_ = held_ && Pending();
  }
  ~SigpipeHeld() {
    if (!held_) return;
    const int saved = errno;
    if (!was_pending_ && Pending()) {
      const timespec no_wait{};
      while (::sigtimedwait(&pipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  static bool Pending() {
    sigset_t pending;
    sigemptyset(&pending);
    return ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }

  sigset_t pipe_{};
  sigset_t old_{};
  bool held_ = false;
  bool was_pending_ = false;
};

// The socket does not block while an object lives (sendfile has no
// MSG_DONTWAIT), so that every later wait is a poll bounded by the deadline.
class NonBlocking {
 public:
  explicit NonBlocking(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
    if (flags_ < 0) return;
    set_ = (flags_ & O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFL, flags_ | O_NONBLOCK) == 0;
  }
  ~NonBlocking() {
    if (set_ && (flags_ & O_NONBLOCK) == 0) {
      const int saved = errno;
      ::fcntl(fd_, F_SETFL, flags_);
      errno = saved;
    }
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;
  bool set() const { return set_; }

 private:
  int fd_;
  int flags_;
  bool set_ = false;
};

bool SendZeros(int socket, std::size_t size, Clock::time_point deadline) {
  static constexpr std::uint8_t kZeros[64 * 1024] = {};
  while (size > 0) {
    const std::size_t piece = std::min(size, sizeof kZeros);
    if (!SendAll(socket, kZeros, piece, deadline)) return false;
    size -= piece;
  }
  return true;
}

constexpr std::size_t kReadPiece = 256 * 1024;
constexpr std::size_t kMostPerCall = std::size_t{1} << 30;

}  // namespace

FileSendResult SendFileRange(int socket, int descriptor, std::uint64_t offset, std::size_t length,
                             Clock::time_point deadline) noexcept {
  SigpipeHeld sigpipe_held;
  const bool splice_fits = offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
                           length <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - offset;
  std::size_t sent = 0;
  // Mostly the whole range goes in one call that waits for room as the peer
  // takes the bytes, bounded by the deadline. On a non-blocking socket it
  // sends what fits; the loop below does what is left, or tells why not.
  if (splice_fits && length > 0 && LimitBlockingWait(socket, SO_SNDTIMEO, deadline)) {
    off_t at = static_cast<off_t>(offset);
    const ssize_t moved = ::sendfile(socket, descriptor, &at, std::min(length, kMostPerCall));
    if (moved > 0) sent = static_cast<std::size_t>(moved);
    if (sent == length) return FileSendResult::kSent;
  }
  NonBlocking non_blocking(socket);
  bool splice = non_blocking.set() && splice_fits;
  std::unique_ptr<std::uint8_t[]> piece;
  bool no_memory = false;
  while (sent < length) {
    if (splice) {
      off_t at = static_cast<off_t>(offset + sent);
      const ssize_t moved = ::sendfile(socket, descriptor, &at, std::min(length - sent, kMostPerCall));
      if (moved > 0) {
        sent += static_cast<std::size_t>(moved);
        continue;
      }
      if (moved == 0) break;  // the end of the file
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!WaitReady(socket, POLLOUT, deadline)) return FileSendResult::kFailed;
        continue;
      }
      // A file the kernel cannot splice, or an error of either end: reading
      // the file through tells which.
      splice = false;
      continue;
    }
    if (!piece) piece.reset(new (std::nothrow) std::uint8_t[kReadPiece]);
    if (!piece) {
      no_memory = true;
      break;
    }
    const std::size_t want = std::min(kReadPiece, length - sent);
    const std::size_t got = ReadFileRange(descriptor, offset + sent, {piece.get(), want});
    if (got > 0 && !SendAll(socket, piece.get(), got, deadline)) return FileSendResult::kFailed;
    sent += got;
    if (got < want) break;
  }
  if (sent == length) return FileSendResult::kSent;
  if (!SendZeros(socket, length - sent, deadline)) return FileSendResult::kFailed;
  return no_memory ? FileSendResult::kNoMemory : FileSendResult::kFileShort;
}
#endif

}  // namespace tk::platform::detail
