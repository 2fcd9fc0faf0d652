// tk40912sim: the board host. See HostUsage() for the command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "board_host.h"
#include "host_options.h"
#include "host_process.h"
#include "platform/device_directory.h"

namespace {

using tk::sim::host::HostOptions;

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

bool SignalReady(const HostOptions& options, std::string& error) {
  if (options.readyFd >= 0) {
    const char text[] = "ready\n";
    const bool written = write(options.readyFd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
    close(options.readyFd);
    if (!written) {
      error = "tk40912sim: cannot write to the ready descriptor";
      return false;
    }
  }
  if (!options.readyFile.empty()) {
    const int fd = open(options.readyFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || close(fd) != 0) {
      error = "tk40912sim: cannot create the ready file " + options.readyFile;
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  HostOptions options;
  std::string error;
  if (!tk::sim::host::ParseHostOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "%s\nTry 'tk40912sim --help' for more information.\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(tk::sim::host::HostUsage(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("tk40912sim %s\n", TK_VERSION);
    return 0;
  }
  if (options.readyFd >= 0 && fcntl(options.readyFd, F_SETFD, FD_CLOEXEC) != 0) {
    return Fail("tk40912sim: --ready-fd names no open descriptor");
  }

  const sigset_t signals = tk::sim::host::BlockHostSignals();

  platform::AccessScope scope;
  if (platform::AccessScope::FromEnvironment(scope)) {
    return Fail("tk40912sim: unknown group in TK40912_DEVICE_GROUP");
  }
  tk::sim::host::FreshDirectory fresh;
  platform::DeviceDirectory directory;
  if (!options.deviceDirectory.empty()) {
    directory = platform::DeviceDirectory(options.deviceDirectory, scope);
  } else if (options.serve) {
    if (platform::DeviceDirectory::FromEnvironment(directory)) {
      return Fail("tk40912sim: unknown group in TK40912_DEVICE_GROUP");
    }
  } else {
    if (!fresh.Create(error)) return Fail(error);
    if (scope.shared_with_group && (chown(fresh.path().c_str(), static_cast<uid_t>(-1), scope.group) != 0 ||
                                    chmod(fresh.path().c_str(), 0770) != 0)) {
      return Fail("tk40912sim: cannot share the device directory with the group");
    }
    directory = platform::DeviceDirectory(fresh.path(), scope);
  }

  int exitCode = 0;
  {
    tk::sim::host::BoardHost host(options);
    if (!host.StartBoards(error) || !host.Publish(directory, error)) return Fail(error);
    if (options.serve) {
      if (!SignalReady(options, error)) return Fail(error);
      tk::sim::host::WaitForTermination(signals);
    } else {
      const pid_t child = tk::sim::host::SpawnCommand(options.command, directory.path(), error);
      if (child < 0) return Fail(error);
      exitCode = tk::sim::host::WaitForCommand(child, signals);
    }
    host.Stop();
    if (options.report) std::fputs(host.Report().c_str(), stderr);
  }
  return exitCode;
}
