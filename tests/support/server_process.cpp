/*
 * Starts, awaits and stops a server process by polling every 2 ms. StartServer watches for the
 * ready file and for an early end of the child at the same time. WaitForServer and StopServer take
 * the process id by reference and set it to -1 once the child is reaped, so a later call cannot
 * signal or wait for a reused id.
 */
#include "server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "child_process.h"

namespace tk::test {

pid_t StartServer(const std::vector<std::string>& command, const std::string& error_file,
                  const std::string& ready_file, std::chrono::milliseconds limit, std::string& error) {
  pid_t pid = fork();
  if (pid < 0) {
    error = "fork failed";
    return -1;
  }
  if (pid == 0) {
    const int err = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, STDERR_FILENO);
    ExecChild(command[0], {command.begin() + 1, command.end()}, {});
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  struct stat info;
  // The ready file must not exist before the start: a leftover one would end this loop at once.
  while (stat(ready_file.c_str(), &info) != 0) {
    int status = 0;
    // This call also reaps the child, so no StopServer is needed on this path.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      error = "the server ended before it was ready: " + ReadFile(error_file);
      return -1;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      error = "the server was not ready in time";
      StopServer(pid);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pid;
}

int WaitForServer(pid_t& pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int StopServer(pid_t& pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  const int code = WaitForServer(pid, limit);
  // The id is still positive only if the wait ran out. SIGKILL cannot be caught, so the second
  // wait needs no limit; the code returned is then -1.
  if (pid > 0) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
  }
  return code;
}

}  // namespace tk::test
