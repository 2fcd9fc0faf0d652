#include "board_host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace tk40912::test {

BoardHostProcess::~BoardHostProcess() { Stop(); }

bool BoardHostProcess::Start(const std::vector<std::string>& options, std::string& error,
                             std::chrono::milliseconds limit) {
  const std::string devices = dir_.path() + "/devices";
  const std::string ready = work_.File("ready");
  std::vector<std::string> args = {kBoardHost, "--serve", "--device-dir=" + devices, "--ready-file=" + ready};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    error = "fork failed";
    return false;
  }
  if (pid == 0) {
    const int err = open(work_.File("host.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;
  devices_ = devices;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  struct stat info;
  while (stat(ready.c_str(), &info) != 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error = "the board host ended before it was ready";
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      error = "the board host was not ready in time";
      Stop();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int BoardHostProcess::WaitForExit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int BoardHostProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  const int code = WaitForExit(std::chrono::seconds(10));
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  return code;
}

}  // namespace tk40912::test

namespace tk40912::test {

std::string BoardHostProcess::ErrorOutput() const { return ReadFile(work_.File("host.err")); }

}  // namespace tk40912::test
