// Runs a program as a child process with extra environment variables,
// captures its standard output and error, and never waits without bound.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tk::test {

struct ChildResult {
  int exit_code = -1;     // -1 when killed or not started
  bool timed_out = false;
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};
};

// In a forked child: sets the extra environment and executes the program;
// exits with 127 if it cannot be run.
[[noreturn]] void ExecChild(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env);

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {},
                     std::chrono::milliseconds limit = std::chrono::seconds(30),
                     const std::string& working_directory = "");

// A fresh, empty directory under the system's temporary directory, removed
// with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace tk::test
