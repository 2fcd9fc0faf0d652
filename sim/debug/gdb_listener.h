// Where the gdb server listens: a Unix-domain socket (the default, as
// private as the device directory it lies in) or a TCP port. A listener
// hands out the connections of the users it accepts; on the socket that is
// its owner (or root), or the socket's group when it is shared.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tk::sim::debug {

struct GdbEndpoint {
  enum class Kind : std::uint8_t { Unix, Tcp } kind = Kind::Unix;
  // Unix: the socket's path, its mode and, when shared, its group.
  std::string path;
  mode_t mode = 0600;
  bool sharedWithGroup = false;
  gid_t group = 0;
  // Tcp: an IPv4 address and a port (0: any free one).
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;
};

class GdbListener {
 public:
  GdbListener() = default;
  ~GdbListener();  // Close()
  GdbListener(const GdbListener&) = delete;
  GdbListener& operator=(const GdbListener&) = delete;

  // Listens; false with a message in `error`. A socket file left by a host
  // that is gone is replaced; one that a live server listens on is not.
  bool Listen(const GdbEndpoint& endpoint, std::string& error);
  // Stops listening and removes the socket file.
  void Close();

  int Fd() const { return fd_; }
  // The next connection, or -1 (none waits, or a user it does not accept).
  int Accept() const;
  // "PATH", or "ADDRESS:PORT" with the port bound.
  std::string Where() const;
  bool IsTcp() const { return endpoint_.kind == GdbEndpoint::Kind::Tcp; }

 private:
  bool ListenUnix(std::string& error);
  bool ListenTcp(std::string& error);

  GdbEndpoint endpoint_;
  int fd_ = -1;
  dev_t device_ = 0;  // the socket file made, removed only if still ours
  ino_t inode_ = 0;
};

}  // namespace tk::sim::debug
