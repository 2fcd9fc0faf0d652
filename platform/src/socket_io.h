// Helpers for blocking Unix-domain stream sockets shared by both ends of the
// device protocol: whole-buffer sends without SIGPIPE and whole-buffer
// receives that report a closed peer.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <string>
#include <utility>

namespace platform::detail {

// Owns a file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Sends every byte of the vectors (MSG_NOSIGNAL). False on any error,
// including a peer that has gone.
bool SendAll(int fd, iovec* iov, int count);
bool SendAll(int fd, const void* data, std::size_t size);

// Receives exactly size bytes. False on error or end of stream.
bool ReceiveAll(int fd, void* data, std::size_t size);

// Receives into the vectors as much as arrives in one call, at least one
// byte. Returns the count, or 0 on end of stream or error.
std::size_t ReceiveSome(int fd, iovec* iov, int count);

// Advances the vectors past `bytes` bytes; returns the first unused index.
int AdvanceVectors(iovec* iov, int count, std::size_t bytes);

// Connects a stream socket to a path. Returns the socket or -1 with errno.
int ConnectUnix(const std::string& path);

}  // namespace platform::detail
