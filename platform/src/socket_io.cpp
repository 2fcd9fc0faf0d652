// Socket helpers shared by client and server.
#include "socket_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/standard_streams.h"

namespace tk::platform::detail {

void UniqueFd::Reset() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Clock::time_point DeadlineAfter(std::chrono::milliseconds timeout) { return Clock::now() + timeout; }

bool WaitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Past the deadline it still looks once: what is there is not late.
    int wait_ms = -1;
    if (deadline != kNoDeadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // An error or hang-up is reported by the call that follows.
    if (ready > 0) return true;
    if (wait_ms == 0) {
      errno = ETIMEDOUT;
      return false;
    }
  }
}

namespace {

// From this size on, a send or the rest of a receive first waits in one
// blocking call: the kernel moves the bytes as room or data appears, instead
// of returning for a poll at every socket buffer full. On a busy machine each
// such return may hand the processor to another process.
constexpr std::size_t kLargeTransfer = 64 * 1024;

}  // namespace

bool LimitBlockingWait(int fd, int option, Clock::time_point deadline) {
  timeval limit{};  // zero: no limit
  if (deadline != kNoDeadline) {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    limit.tv_sec = static_cast<time_t>(left / 1000000);
    limit.tv_usec = static_cast<suseconds_t>(left % 1000000);
  }
  return ::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) == 0;
}

int AdvanceVectors(iovec* iov, int count, std::size_t bytes) {
  int index = 0;
  while (index < count && bytes >= iov[index].iov_len) {
    bytes -= iov[index].iov_len;
    ++index;
  }
  if (index < count && bytes > 0) {
    iov[index].iov_base = static_cast<char*>(iov[index].iov_base) + bytes;
    iov[index].iov_len -= bytes;
  }
  return index;
}

bool SendAll(int fd, iovec* iov, int count, Clock::time_point deadline) {
  int first = 0;
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  if (total >= kLargeTransfer && LimitBlockingWait(fd, SO_SNDTIMEO, deadline)) {
    // On a non-blocking socket this sends what fits; the loop does the rest.
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent > 0) first = AdvanceVectors(iov, count, static_cast<std::size_t>(sent));
  }
  while (first < count) {
    if (iov[first].iov_len == 0) {
      ++first;
      continue;
    }
    msghdr message{};
    message.msg_iov = iov + first;
    message.msg_iovlen = static_cast<std::size_t>(count - first);
    ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitReady(fd, POLLOUT, deadline)) continue;
      return false;
    }
    first += AdvanceVectors(iov + first, count - first, static_cast<std::size_t>(sent));
  }
  return true;
}

bool SendAll(int fd, const void* data, std::size_t size, Clock::time_point deadline) {
  iovec iov{const_cast<void*>(data), size};
  return SendAll(fd, &iov, 1, deadline);
}

namespace {

constexpr ssize_t kTryAgain = -2;

// One receive call, without blocking; when nothing has come (or the caller
// polls first) it waits in a poll. Returns the count, 0 at the end of the
// stream, kTryAgain, or -1 with errno (ETIMEDOUT at the deadline).
ssize_t ReceiveOnce(int fd, msghdr& message, Clock::time_point deadline, ReceiveWait& wait) {
  if (wait == ReceiveWait::kPollFirst) {
    wait = ReceiveWait::kReceiveFirst;  // only before the first receive
    return WaitReady(fd, POLLIN, deadline) ? kTryAgain : -1;
  }
  const ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT);
  if (got >= 0) return got;
  if (errno == EINTR) return kTryAgain;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  return WaitReady(fd, POLLIN, deadline) ? kTryAgain : -1;
}

}  // namespace

bool ReceiveAll(int fd, void* data, std::size_t size, Clock::time_point deadline, ReceiveWait wait) {
  auto* bytes = static_cast<char*>(data);
  if (size >= kLargeTransfer && wait == ReceiveWait::kReceiveFirst && LimitBlockingWait(fd, SO_RCVTIMEO, deadline)) {
    // Ends with all of it, or early at the deadline, an error or the end of
    // the stream; the loop below then finishes or reports it.
    const ssize_t got = ::recv(fd, bytes, size, MSG_WAITALL);
    if (got > 0) {
      bytes += got;
      size -= static_cast<std::size_t>(got);
    }
  }
  while (size > 0) {
    iovec iov{bytes, size};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    const ssize_t got = ReceiveOnce(fd, message, deadline, wait);
    if (got == kTryAgain) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::size_t ReceiveSome(int fd, iovec* iov, int count, Clock::time_point deadline, ReceiveWait wait) {
  for (;;) {
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t got = ReceiveOnce(fd, message, deadline, wait);
    if (got == kTryAgain) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

int ConnectUnix(const std::string& path, Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Non-blocking: a Unix-domain connect does not wait for the peer to
  // accept, but it does wait while the listener's backlog is full; here that
  // is EAGAIN, tried again until the deadline.
  // A host program's closed standard stream must not become the connection.
  ReserveStandardStreams();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      // Blocking again, as callers may expect; every wait here polls anyway.
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN || Clock::now() >= deadline) break;
    timespec pause{0, 5000000};
    ::nanosleep(&pause, nullptr);
  }
  int saved = errno == EAGAIN ? ETIMEDOUT : errno;
  ::close(fd);
  errno = saved;
  return -1;
}

}  // namespace tk::platform::detail
