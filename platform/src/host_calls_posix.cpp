// The host calls on a POSIX host.
#include <fcntl.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "host_calls_common.h"

namespace tk::platform {
namespace {

class PosixHostCalls final : public CommonHostCalls {
 public:
  int Open(const char* path, int host_flags) override { return ::open(path, host_flags | O_CLOEXEC, 0666); }
  int System(const char* command) override {
    std::fflush(nullptr);
    const int status = std::system(command);
    if (status == -1) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }
};

}  // namespace

HostCalls& RealHostCalls() {
  static PosixHostCalls host;
  return host;
}

}  // namespace tk::platform
