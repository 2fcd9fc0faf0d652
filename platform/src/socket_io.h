// Helpers for Unix-domain stream sockets shared by both ends of the device
// protocol: whole-buffer sends without SIGPIPE and whole-buffer receives that
// report a closed peer, each bounded by a deadline. The sockets may be
// blocking or not: every wait ends at the deadline.
#pragma once

#include <sys/uio.h>

#include <chrono>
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

using Clock = std::chrono::steady_clock;
// No deadline: wait as long as it takes.
inline constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// Now plus a time-out in milliseconds.
Clock::time_point DeadlineAfter(std::chrono::milliseconds timeout);

// Waits until fd is ready for `events` (POLLIN or POLLOUT) or the deadline
// passes. False at the deadline or on a poll error; sets errno to ETIMEDOUT
// at the deadline.
bool WaitReady(int fd, short events, Clock::time_point deadline);

// How a receive waits for data. kPoll: a receive that finds nothing, then a
// poll until the deadline, then the receive again: three system calls per
// wait, on any socket. kSliced, for sockets given SetReceiveSlice: one
// blocking receive that the socket ends after kReceiveSlice at most; used
// only while the deadline is further away than that, so every deadline
// still holds to the millisecond. kUnboundedOnly, on any blocking socket:
// one blocking receive, without a timer, for a wait without a deadline (a
// server's idle connection); a wait with a deadline polls. A system call
// costs about a microsecond here, and a request/reply waits once on each side.
enum class ReceiveWait { kPoll, kSliced, kUnboundedOnly };
inline constexpr std::chrono::milliseconds kReceiveSlice{50};

// Gives the socket the receive time-out that kSliced relies on. False when
// the socket refuses it; receives must then use kPoll.
bool SetReceiveSlice(int fd);

// Sends every byte of the vectors (MSG_NOSIGNAL) before the deadline. False
// on any error, including a peer that has gone, and at the deadline (errno
// ETIMEDOUT).
bool SendAll(int fd, iovec* iov, int count, Clock::time_point deadline = kNoDeadline);
bool SendAll(int fd, const void* data, std::size_t size, Clock::time_point deadline = kNoDeadline);

// Receives exactly size bytes before the deadline. False on error, end of
// stream or the deadline (errno ETIMEDOUT).
bool ReceiveAll(int fd, void* data, std::size_t size, Clock::time_point deadline = kNoDeadline,
                ReceiveWait wait = ReceiveWait::kPoll);

// Receives into the vectors as much as arrives in one call, at least one
// byte. Returns the count, or 0 on end of stream, error or the deadline.
std::size_t ReceiveSome(int fd, iovec* iov, int count, Clock::time_point deadline = kNoDeadline,
                        ReceiveWait wait = ReceiveWait::kPoll);

// Advances the vectors past `bytes` bytes; returns the first unused index.
int AdvanceVectors(iovec* iov, int count, std::size_t bytes);

// Connects a stream socket to a path. A listener whose backlog is full is
// tried again until the deadline (errno ETIMEDOUT then). Returns the socket
// or -1 with errno.
int ConnectUnix(const std::string& path, Clock::time_point deadline = kNoDeadline);

}  // namespace platform::detail
