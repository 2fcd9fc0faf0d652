// tk40912sim --serve in a device directory of its own, for a whole benchmark
// run; TK40912_DEVICE_DIR points the process's library (and its children) at
// it. Aborts when the host cannot be started: a benchmark has nothing to
// measure then.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace tk::bench {

class BoardHostServer {
 public:
  explicit BoardHostServer(const char* host_path) {
    char pattern[] = "/tmp/tk40912-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    path_ = pattern;
    const std::string devices = path_ + "/devices";
    const std::string ready = path_ + "/ready";
    pid_ = fork();
    if (pid_ == 0) {
      const std::string dir = "--device-dir=" + devices;
      const std::string file = "--ready-file=" + ready;
      execl(host_path, host_path, "--serve", dir.c_str(), file.c_str(), nullptr);
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    struct stat info;
    while (::stat(ready.c_str(), &info) != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "the board host did not get ready\n");
        std::abort();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    setenv("TK40912_DEVICE_DIR", devices.c_str(), 1);
  }
  ~BoardHostServer() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BoardHostServer(const BoardHostServer&) = delete;
  BoardHostServer& operator=(const BoardHostServer&) = delete;
  // A scratch directory that goes with the host.
  const std::string& directory() const { return path_; }
  pid_t pid() const { return pid_; }

 private:
  std::string path_;
  pid_t pid_ = -1;
};

}  // namespace tk::bench
