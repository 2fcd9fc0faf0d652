// A server started as a child process for a test: it is ready once it has
// created its ready file, and it is ended with SIGTERM. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tk::test {

// Starts command[0] with the rest as its arguments, its standard error in
// `error_file`, and waits at most `limit` for `ready_file` to appear. The
// child's process id, or -1 with a message in `error` (a child that is not
// ready in time is stopped).
pid_t StartServer(const std::vector<std::string>& command, const std::string& error_file,
                  const std::string& ready_file, std::chrono::milliseconds limit, std::string& error);

// A bounded wait for the child to end by itself: its exit code (-1 when a
// signal ended it), and pid becomes -1; or -1 with pid unchanged while it
// still runs.
int WaitForServer(pid_t& pid, std::chrono::milliseconds limit);

// SIGTERM, a bounded wait, SIGKILL after it. The exit code, or -1; pid
// becomes -1. Does nothing for a pid of -1.
int StopServer(pid_t& pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tk::test
