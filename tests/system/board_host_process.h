// A real tk40912sim process in background mode for the system tests: started
// with its own device directory, ready once it has created its ready file,
// ended with SIGTERM. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"

namespace tk::test {

// Paths of the real binaries, given by the build.
inline const std::string kBoardHost = TK_BOARD_HOST_PATH;
inline const std::string kRun = TK_RUN_PATH;
inline const std::string kClient = TK_CLIENT_PATH;

class BoardHostProcess {
 public:
  BoardHostProcess() = default;
  ~BoardHostProcess();  // Stop()
  BoardHostProcess(const BoardHostProcess&) = delete;
  BoardHostProcess& operator=(const BoardHostProcess&) = delete;

  // Starts tk40912sim --serve with these options; false (with `error`) when
  // it did not get ready within the bound.
  bool Start(const std::vector<std::string>& options, std::string& error,
             std::chrono::milliseconds limit = std::chrono::seconds(20));
  // SIGTERM, then a bounded wait (SIGKILL after it); the exit code, or -1.
  int Stop();
  // A bounded wait for the process to end by itself; its exit code, or -1.
  int WaitForExit(std::chrono::milliseconds limit);
  bool Running() const { return pid_ > 0; }
  // What the host wrote to its standard error so far.
  std::string ErrorOutput() const;

  const std::string& directory() const { return devices_; }
  // The environment that points clients at this host's device directory.
  std::map<std::string, std::string> Environment() const { return {{"TK40912_DEVICE_DIR", devices_}}; }
  // Runs a client program against this host.
  ChildResult Run(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds limit = std::chrono::seconds(30), const std::string& cwd = "") const {
    return RunChild(program, args, Environment(), limit, cwd);
  }

 private:
  TempDir dir_;
  TempDir work_;
  std::string devices_;
  pid_t pid_ = -1;

 public:
  pid_t pid() const { return pid_; }
};

}  // namespace tk::test
