/*
 * Opens the listening socket for a debugger connection and hands out accepted descriptors. Listen
 * keeps the endpoint and branches on its kind; both branches leave fd_ open on success, or at -1
 * with an error text on failure. The Unix branch also records the device and inode of its socket
 * file, which Close compares before it removes anything. Accept relies on the same stored endpoint
 * to choose between TCP tuning and a check of the peer's user.
 */
#include "debug/gdb_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tk::sim::debug {
namespace {

// Reads errno, so it has to run before any cleanup call that could overwrite the value.
std::string Reason() { return std::strerror(errno); }

// Whether anyone listens on the socket file at `address`.
bool SomeoneListens(const sockaddr_un& address) {
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without a probe the answer is unknown; true makes the caller keep the existing file.
  if (probe < 0) return true;
  const bool connected = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                         errno == EAGAIN;
  close(probe);
  return connected;
}

}  // namespace

GdbListener::~GdbListener() { Close(); }

bool GdbListener::Listen(const GdbEndpoint& endpoint, std::string& error) {
  endpoint_ = endpoint;
  return endpoint.kind == GdbEndpoint::Kind::Unix ? ListenUnix(error) : ListenTcp(error);
}

bool GdbListener::ListenUnix(std::string& error) {
  const std::string& path = endpoint_.path;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The bound leaves room for the terminating zero: with Linux's 108-byte sun_path, 107 characters
  // still fit.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    error = "tk40912sim: --gdb: the socket path '" + path + "' is too long for a socket";
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto bind_socket = [&] { return bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0; };
  // The directory keeps others out until the socket's own mode is set,
  // before it listens.
  bool bound = fd_ >= 0 && bind_socket();
  // Only a socket file on which nobody answers is unlinked, then bind is tried once more. lstat
  // does not follow a symbolic link, so a link at the path counts as no socket. The other branch
  // restores errno, which these checks may have changed, for the message.
  if (!bound && fd_ >= 0 && errno == EADDRINUSE) {
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && !SomeoneListens(address) &&
        unlink(path.c_str()) == 0) {
      bound = bind_socket();
    } else {
      errno = EADDRINUSE;
    }
  }
  struct stat st{};
  // listen comes last, so no client can connect before mode and group are set. The uid of -1
  // leaves the file's owner as it is.
  if (!bound || chmod(path.c_str(), endpoint_.mode) != 0 ||
      (endpoint_.sharedWithGroup && chown(path.c_str(), static_cast<uid_t>(-1), endpoint_.group) != 0) ||
      lstat(path.c_str(), &st) != 0 || listen(fd_, 1) != 0) {
    error = "tk40912sim: --gdb: cannot listen on " + path + ": " + Reason();
    // A file that this call did not bind belongs to someone else and stays.
    if (bound) unlink(path.c_str());
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return false;
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return true;
}

bool GdbListener::ListenTcp(std::string& error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint_.port);
  if (inet_pton(AF_INET, endpoint_.address.c_str(), &address.sin_addr) != 1) {
    error = "tk40912sim: --gdb: '" + endpoint_.address + "' is no IPv4 address";
    return false;
  }
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  // SO_REUSEADDR lets a restarted host bind again while old connections linger in TIME_WAIT.
  if (fd_ < 0 || setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 1) != 0) {
    error = "tk40912sim: --gdb: cannot listen on " + endpoint_.address + ":" + std::to_string(endpoint_.port) + ": " +
            Reason();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return false;
  }
  socklen_t length = sizeof address;
  // With port 0 the kernel picks one; reading it back lets Where give the real number.
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  endpoint_.port = ntohs(address.sin_port);
  return true;
}

void GdbListener::Close() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  if (endpoint_.kind != GdbEndpoint::Kind::Unix) return;
  // Only the file this listener made: another host may have replaced it.
  struct stat st{};
  // An inode number is unique only within its device, hence both are compared.
  if (lstat(endpoint_.path.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
    unlink(endpoint_.path.c_str());
  }
}

int GdbListener::Accept() const {
  const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return -1;
  if (endpoint_.kind == GdbEndpoint::Kind::Tcp) {
    const int yes = 1;
    // Debugger traffic is many small packets, which Nagle's algorithm could delay.
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return connection;
  }
  // The socket's mode keeps others out already; a private socket also
  // checks who connected, as the device sockets do.
  if (!endpoint_.sharedWithGroup) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // The kernel supplies these credentials; a refused peer yields the same -1 as a failed accept.
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        (credentials.uid != geteuid() && credentials.uid != 0)) {
      close(connection);
      return -1;
    }
  }
  return connection;
}

std::string GdbListener::Where() const {
  if (endpoint_.kind == GdbEndpoint::Kind::Unix) return endpoint_.path;
  return endpoint_.address + ":" + std::to_string(endpoint_.port);
}

}  // namespace tk::sim::debug
