// A client process that runs in the background while a test goes on: the
// test waits (bounded) for a line of its output, then kills it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tk::test {

class BackgroundClient {
 public:
  BackgroundClient(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env);
  ~BackgroundClient();  // kills it if still running
  BackgroundClient(const BackgroundClient&) = delete;
  BackgroundClient& operator=(const BackgroundClient&) = delete;

  // Waits until its standard output holds `text`; false when the bound passes.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);
  // SIGKILL and reap.
  void Kill();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

}  // namespace tk::test
