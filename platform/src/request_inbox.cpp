#include "request_inbox.h"

#include <cstring>

#include "socket_io.h"

namespace tk::platform::detail {

bool RequestInbox::Take(void* destination, std::size_t size, Clock::time_point deadline, ReceiveWait wait) {
  auto* out = static_cast<std::uint8_t*>(destination);
  for (;;) {
    const std::size_t buffered = end_ - begin_;
    const std::size_t now = buffered < size ? buffered : size;
    if (now != 0) std::memcpy(out, bytes_ + begin_, now);
    begin_ += now;
    out += now;
    size -= now;
    if (size == 0) return true;
    begin_ = end_ = 0;  // everything buffered is taken
    // What is still missing of a large payload comes straight from the socket.
    if (size >= kCapacity) return ReceiveAll(fd_, out, size, deadline, wait);
    iovec room{bytes_, kCapacity};
    const std::size_t got = ReceiveSome(fd_, &room, 1, deadline, wait);
    if (got == 0) return false;
    end_ = got;
  }
}

}  // namespace tk::platform::detail
