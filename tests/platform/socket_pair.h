// A connected pair of Unix-domain stream sockets, for tests of what one end
// does while the test plays the other.
#pragma once

#include <sys/socket.h>

#include "socket_io.h"

namespace tk::platform::test {

// False (errno set) if the system gives no pair.
inline bool MakeSocketPair(detail::UniqueFd& near, detail::UniqueFd& far) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  near = detail::UniqueFd(fds[0]);
  far = detail::UniqueFd(fds[1]);
  return true;
}

}  // namespace tk::platform::test
