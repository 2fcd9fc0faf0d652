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

namespace tk::platform::detail {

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

// How a receive waits for data that is not there yet. kReceiveFirst: it
// tries to receive, and polls when nothing has come; right for the rest of a
// message that is arriving. kPollFirst: it polls first; right for a reply or
// a next request, which is never there the moment the wait begins. A poll
// wakes only for data, while a thread asleep in a receive also wakes (for
// nothing) when the peer takes what this side sent; on a virtual machine
// such a wake-up costs more than the system call it saves.
enum class ReceiveWait { kReceiveFirst, kPollFirst };

// Bounds the socket's blocking sends or receives (`option` SO_SNDTIMEO or
// SO_RCVTIMEO) by the deadline, for one call that may wait. False when the
// deadline has passed or the option cannot be set: the caller then polls.
bool LimitBlockingWait(int fd, int option, Clock::time_point deadline);

// Large transfers (64 KiB and more) first wait in one blocking call bounded
// by the deadline through the socket's SO_SNDTIMEO or SO_RCVTIMEO, which they
// set; smaller ones, and what a blocking call left, poll.

// Sends every byte of the vectors (MSG_NOSIGNAL) before the deadline. False
// on any error, including a peer that has gone, and at the deadline (errno
// ETIMEDOUT).
bool SendAll(int fd, iovec* iov, int count, Clock::time_point deadline = kNoDeadline);
bool SendAll(int fd, const void* data, std::size_t size, Clock::time_point deadline = kNoDeadline);

// Receives exactly size bytes before the deadline. False on error, end of
// stream or the deadline (errno ETIMEDOUT).
bool ReceiveAll(int fd, void* data, std::size_t size, Clock::time_point deadline = kNoDeadline,
                ReceiveWait wait = ReceiveWait::kReceiveFirst);

// Receives into the vectors as much as arrives in one call, at least one
// byte. Returns the count, or 0 on end of stream, error or the deadline.
std::size_t ReceiveSome(int fd, iovec* iov, int count, Clock::time_point deadline = kNoDeadline,
                        ReceiveWait wait = ReceiveWait::kReceiveFirst);

// Advances the vectors past `bytes` bytes; returns the first unused index.
int AdvanceVectors(iovec* iov, int count, std::size_t bytes);

// Connects a stream socket to a path. A listener whose backlog is full is
// tried again until the deadline (errno ETIMEDOUT then). Returns the socket
// or -1 with errno.
int ConnectUnix(const std::string& path, Clock::time_point deadline = kNoDeadline);

}  // namespace tk::platform::detail
