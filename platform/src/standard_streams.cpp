#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tk::platform {

void ReserveStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one: the lower ones are open by now.
    // Inherited on purpose, as standard descriptors are.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);  // NOLINT(android-cloexec-open)
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

}  // namespace tk::platform
