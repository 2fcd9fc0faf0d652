// The host calls on Windows: the C run-time's own descriptors, which the
// board's numbering already matches.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "host_calls_common.h"

namespace tk::platform {
namespace {

// Standard input and a command are waited for as the run-time waits: a
// stop does not cut these waits short on Windows.
class Win32HostCalls final : public CommonHostCalls {
 public:
  int GetChar(const StopFlag&) override { return std::fgetc(stdin); }
  int Open(const char* path, int host_flags) override {
    return ::_open(path, host_flags | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  }
  // The command interpreter's exit code itself.
  int System(const char* command, const StopFlag&) override {
    std::fflush(nullptr);
    return std::system(command);
  }
};

}  // namespace

HostCalls& RealHostCalls() {
  static Win32HostCalls host;
  return host;
}

}  // namespace tk::platform
