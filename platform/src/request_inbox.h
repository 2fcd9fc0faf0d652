// The server's reading side of one connection. A request's header and a small
// payload usually arrive together, so one receive call takes whatever is
// waiting (up to a few KiB) and later requests are served from those bytes
// first; a large payload goes from the socket straight to its destination.
// Each system call costs about a microsecond here, a large part of a
// register access.
#pragma once

#include <cstddef>
#include <cstdint>

#include "socket_io.h"

namespace tk::platform::detail {

class RequestInbox {
 public:
  explicit RequestInbox(int fd) : fd_(fd) {}
  RequestInbox(const RequestInbox&) = delete;
  RequestInbox& operator=(const RequestInbox&) = delete;

  // Exactly size bytes of the stream into destination before the deadline.
  // False on error, end of stream or the deadline. `wait` applies when
  // nothing is buffered: kPollFirst for the start of a next request.
  bool Take(void* destination, std::size_t size, Clock::time_point deadline = kNoDeadline,
            ReceiveWait wait = ReceiveWait::kReceiveFirst);

 private:
  static constexpr std::size_t kCapacity = 4096;
  int fd_;
  std::size_t begin_ = 0, end_ = 0;  // bytes not yet taken: bytes_[begin_, end_)
  std::uint8_t bytes_[kCapacity];
};

}  // namespace tk::platform::detail
