#include "descriptor_stream.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace tk::hostio {
namespace {

// How often a wait for room looks at the stop.
constexpr int kStopLookMilliseconds = 10;

}  // namespace

DescriptorStreamBuffer::DescriptorStreamBuffer(int fd, const platform::StopFlag& stop) : fd_(fd), stop_(stop) {
  setp(buffer_, buffer_ + sizeof buffer_);
}

DescriptorStreamBuffer::int_type DescriptorStreamBuffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int DescriptorStreamBuffer::sync() { return Drain() ? 0 : -1; }

bool DescriptorStreamBuffer::Drain() {
  const char* next = pbase();
  const char* const end = pptr();
  setp(buffer_, buffer_ + sizeof buffer_);  // what could not be written is dropped
  if (fd_ < 0) return true;
  while (next < end) {
    pollfd room{fd_, POLLOUT, 0};
    const int ready = ::poll(&room, 1, kStopLookMilliseconds);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) {
      if (stop_.load()) return false;
      continue;
    }
    if (room.revents & (POLLERR | POLLNVAL)) return false;
    // No more than a pipe takes at once after it reported room, so that
    // the write itself does not wait.
    const size_t chunk = static_cast<size_t>(end - next) < PIPE_BUF ? static_cast<size_t>(end - next) : PIPE_BUF;
    const ssize_t n = ::write(fd_, next, chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return false;
    next += n;
  }
  return true;
}

}  // namespace tk::hostio
