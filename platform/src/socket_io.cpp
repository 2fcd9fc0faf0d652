// Blocking socket helpers shared by client and server.
#include "socket_io.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::detail {

void UniqueFd::Reset() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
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

bool SendAll(int fd, iovec* iov, int count) {
  int first = 0;
  while (first < count) {
    if (iov[first].iov_len == 0) {
      ++first;
      continue;
    }
    msghdr message{};
    message.msg_iov = iov + first;
    message.msg_iovlen = static_cast<std::size_t>(count - first);
    ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    first += AdvanceVectors(iov + first, count - first, static_cast<std::size_t>(sent));
  }
  return true;
}

bool SendAll(int fd, const void* data, std::size_t size) {
  iovec iov{const_cast<void*>(data), size};
  return SendAll(fd, &iov, 1);
}

bool ReceiveAll(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = ::recv(fd, bytes, size, MSG_WAITALL);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::size_t ReceiveSome(int fd, iovec* iov, int count) {
  for (;;) {
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t got = ::recvmsg(fd, &message, 0);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

int ConnectUnix(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A Unix-domain connect does not wait for the peer to accept, so a single
  // attempt is enough.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return fd;
  int saved = errno;
  ::close(fd);
  errno = saved;
  return -1;
}

}  // namespace platform::detail
