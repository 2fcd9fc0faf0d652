/*
 * Runs the board host through the server process functions, with one temporary directory for its
 * devices and another for its ready file and error output. The process id is shared by all calls:
 * once WaitForExit has reaped the host, Stop does nothing and returns -1.
 */
#include "board_host_process.h"

#include "server_process.h"

namespace tk::test {

BoardHostProcess::~BoardHostProcess() { Stop(); }

bool BoardHostProcess::Start(const std::vector<std::string>& options, std::string& error,
                             std::chrono::milliseconds limit) {
  const std::string devices = dir_.path() + "/devices";
  const std::string ready = work_.File("ready");
  std::vector<std::string> command = {kBoardHost, "--serve", "--device-dir=" + devices, "--ready-file=" + ready};
  command.insert(command.end(), options.begin(), options.end());
  pid_ = StartServer(command, work_.File("host.err"), ready, limit, error);
  if (pid_ <= 0) return false;
  // Set only after a successful start, so directory() stays empty if the first start fails.
  devices_ = devices;
  return true;
}

int BoardHostProcess::WaitForExit(std::chrono::milliseconds limit) { return WaitForServer(pid_, limit); }

int BoardHostProcess::Stop() { return StopServer(pid_); }

std::string BoardHostProcess::ErrorOutput() const { return ReadFile(work_.File("host.err")); }

}  // namespace tk::test
