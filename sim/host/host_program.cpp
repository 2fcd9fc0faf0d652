// tk40912sim's run: options, device directory, boards, then the command or
// the serving.
#include "host_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

#include "board_host.h"
#include "host_process.h"
#include "run_recording.h"
#include "platform/device_directory.h"

namespace tk::sim::host {
namespace {

int Fail(std::ostream& err, const std::string& message) {
  err << message << "\n";
  return 1;
}

// Called once the devices are published, so whoever waits for the signal can connect at once. The
// descriptor is served first; if that fails, the ready file is not made.
bool SignalReady(const HostOptions& options, std::string& error) {
  if (options.readyFd >= 0) {
    const char text[] = "ready\n";
    // sizeof text includes the terminating zero, so the 6 bytes of "ready\n" are sent. A short
    // write counts as a failure.
    const bool written = write(options.readyFd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
    close(options.readyFd);
    if (!written) {
      error = "tk40912sim: cannot write to the ready descriptor";
      return false;
    }
  }
  if (!options.readyFile.empty()) {
    // The file's existence is the signal and it stays empty. One that already exists is accepted
    // and truncated.
    const int fd = open(options.readyFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || close(fd) != 0) {
      error = "tk40912sim: cannot create the ready file " + options.readyFile;
      return false;
    }
  }
  return true;
}

// The device directory: --device-dir, else the environment's when serving,
// else `fresh`, made now and shared with the group of TK40912_DEVICE_GROUP.
bool ChooseDirectory(const HostOptions& options, FreshDirectory& fresh, platform::DeviceDirectory& directory,
                     std::string& error) {
  platform::AccessScope scope;
  // The result works like an error code: a value that tests true means failure.
  if (platform::AccessScope::FromEnvironment(scope)) {
    error = "tk40912sim: unknown group in TK40912_DEVICE_GROUP";
    return false;
  }
  if (!options.deviceDirectory.empty()) {
    directory = platform::DeviceDirectory(options.deviceDirectory, scope);
  } else if (options.serve) {
    if (platform::DeviceDirectory::FromEnvironment(directory)) {
      error = "tk40912sim: unknown group in TK40912_DEVICE_GROUP";
      return false;
    }
  } else {
    if (!fresh.Create(error)) return false;
    // The uid of -1 keeps the owner and changes the group alone. chown comes before chmod, so the
    // directory is still 0700 while it belongs to the old group and opens to the new one only.
    if (scope.shared_with_group && (chown(fresh.path().c_str(), static_cast<uid_t>(-1), scope.group) != 0 ||
                                    chmod(fresh.path().c_str(), 0770) != 0)) {
      error = "tk40912sim: cannot share the device directory with the group";
      return false;
    }
    directory = platform::DeviceDirectory(fresh.path(), scope);
  }
  return true;
}

}  // namespace

namespace {

// gdb on TCP serves anyone on the machine: the host says so each time.
std::string GdbTcpWarning(const std::string& endpoint) {
  return "tk40912sim: warning: any local user can connect to the gdb server on TCP " + endpoint +
         " and read, write and run board 0; --gdb alone serves a socket private to the device directory";
}

}  // namespace

std::string ServingLine(const HostOptions& options, const std::string& deviceDirectory) {
  std::string line = "tk40912sim: serving " + std::to_string(options.boards) +
                     (options.boards == 1 ? " board" : " boards") + " in " + deviceDirectory;
  if (!options.edclInterface.empty()) line += " (EDCL on " + options.edclInterface + ")";
  return line;
}

// Any failure after the usage check returns 1 through Fail. The fresh directory is declared before
// the host, so on every return path it is removed only after the host that served in it is gone.
int RunBoardHost(int argc, char** argv, std::ostream& out, std::ostream& err) {
  HostOptions options;
  std::string error;
  if (!ParseHostOptions(argc, argv, options, error)) {
    err << error << "\nTry 'tk40912sim --help' for more information.\n";
    return 2;
  }
  if (options.help) {
    out << HostUsage();
    return 0;
  }
  if (options.version) {
    out << "tk40912sim " << TK_VERSION << "\n";
    return 0;
  }
  // fcntl fails on a descriptor that is not open, so a wrong number is found before any board
  // starts. Close-on-exec keeps the descriptor out of programs this process executes.
  if (options.readyFd >= 0 && fcntl(options.readyFd, F_SETFD, FD_CLOEXEC) != 0) {
    return Fail(err, "tk40912sim: --ready-fd names no open descriptor");
  }

  // Comes before the directory is made: from here on SIGINT or SIGTERM stays pending instead of
  // ending the process with the directory left behind.
  const sigset_t signals = BlockHostSignals();

  FreshDirectory fresh;
  platform::DeviceDirectory directory;
  if (!ChooseDirectory(options, fresh, directory, error)) return Fail(err, error);

  RunRecording recording(options);
  // Has to come before SpawnCommand, which copies the environment that Begin adds the loaders'
  // directory to.
  if (!recording.Begin(error)) return Fail(err, error);
  int exitCode = 0;
  {
    BoardHost host(options);
    // Publishing is tried only when the boards have started, and error holds the message of
    // whichever step failed.
    if (!host.StartBoards(error) || !host.Publish(directory, error)) return Fail(err, error);
    recording.StartSampling(host);
    if (!host.GdbEndpoint().empty()) {
      err << "tk40912sim: gdb server on " << host.GdbEndpoint() << std::endl;
      if (host.GdbOnTcp()) err << GdbTcpWarning(host.GdbEndpoint()) << std::endl;
    }
    if (options.serve) {
      // Written before the ready signal, so the line is already out when a waiting process goes
      // on.
      err << ServingLine(options, directory.path()) << std::endl;
      if (!SignalReady(options, error)) return Fail(err, error);
      WaitForTermination(signals);
    } else {
      const pid_t child = SpawnCommand(options.command, directory.path(), error);
      if (child < 0) return Fail(err, error);
      exitCode = WaitForCommand(child, signals);
    }
    host.Stop();
    // Finish runs inside this block because the sampler points at the host's cores, which must
    // still exist when it is stopped. A failed recording turns exit code 0 into 1, but a command's
    // own code, say 3, is kept.
    if (!recording.Finish(err) && exitCode == 0) exitCode = 1;
    if (options.report) err << host.Report();
  }
  return exitCode;
}

}  // namespace tk::sim::host
