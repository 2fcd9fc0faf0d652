/*
 * Runs a client in the background and collects its standard output through a pipe. The constructor
 * forks and keeps the read end, WaitForOutput reads until the wanted text has arrived, and Kill
 * ends and reaps the child.
 */
#include "background_client.h"
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tk::test {

BackgroundClient::BackgroundClient(const std::string& program, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env) {
  int pipe_fds[2];
  // On failure both members stay at -1, which Kill and the destructor skip.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    ExecChild(program, args, env);
  }
  close(pipe_fds[1]);
  out_ = pipe_fds[0];
}

BackgroundClient::~BackgroundClient() {
  Kill();
  if (out_ >= 0) close(out_);
}

bool BackgroundClient::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The search covers all output so far, so text split over two reads is found, as is text that
  // arrived during an earlier wait.
  while (output_.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return false;
    pollfd fd{out_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

void BackgroundClient::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  // Makes a second Kill, as from the destructor, harmless.
  pid_ = -1;
}

}  // namespace tk::test
