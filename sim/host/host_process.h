// The board host as a process: a fresh private device directory for a
// command, the command as a child process, and waiting for signals.
#pragma once

#include <csignal>
#include <string>
#include <vector>

namespace tk::sim::host {

// A fresh directory (0700) under $TMPDIR or /tmp, removed with its entries
// when the object goes.
class FreshDirectory {
 public:
  FreshDirectory() = default;
  ~FreshDirectory();
  FreshDirectory(const FreshDirectory&) = delete;
  FreshDirectory& operator=(const FreshDirectory&) = delete;
  bool Create(std::string& error);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Blocks the signals the board host waits for (SIGTERM, SIGINT, SIGHUP,
// SIGCHLD) in every thread; call before any thread starts.
sigset_t BlockHostSignals();

// Starts the command with the host's signals unblocked and
// TK40912_DEVICE_DIR set; returns its process id or -1 with `error`.
pid_t SpawnCommand(const std::vector<std::string>& command, const std::string& deviceDirectory,
                   std::string& error);

// Waits for the child to end, passing SIGTERM, SIGINT and SIGHUP on to it;
// returns its exit code, or 128 + the signal that ended it.
int WaitForCommand(pid_t child, const sigset_t& signals);

// Waits until SIGTERM, SIGINT or SIGHUP arrives.
void WaitForTermination(const sigset_t& signals);

}  // namespace tk::sim::host
