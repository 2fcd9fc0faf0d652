// Whole-process runs in a scratch directory of their own: a board program as
// `tk40912sim -- tk40912run ...` (the board host starts, runs the command
// against its boards and exits with the command's code), or a host program.
// Each run starts in the directory, with TK40912_DEVICE_DIR at its private
// devices/ folder, standard input from a file and standard output to a file.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tk::bench {

// `host -- command...`: the command run against a board host of its own.
inline std::vector<std::string> UnderBoardHost(const char* host, const std::vector<std::string>& command) {
  std::vector<std::string> args = {host, "--"};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class ScratchRuns {
 public:
  // Aborts when the directory cannot be made: there is nothing to measure.
  explicit ScratchRuns(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    if (::mkdir(Path("devices").c_str(), 0700) != 0) std::abort();
  }
  ~ScratchRuns() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchRuns(const ScratchRuns&) = delete;
  ScratchRuns& operator=(const ScratchRuns&) = delete;

  const std::string& directory() const { return path_; }
  std::string Path(const std::string& file) const { return path_ + "/" + file; }

  // Seconds from the start of `args` to its exit, or -1 when it could not be
  // started or did not exit with `expected_exit`. `input` and `output` are
  // files of the directory; empty: /dev/null. `usage`, when given, gets the
  // resources of the process and of the children it waited for.
  double Run(const std::vector<std::string>& args, int expected_exit, const std::string& input = "",
             const std::string& output = "", rusage* usage = nullptr) const {
    const std::string in = input.empty() ? "/dev/null" : Path(input);
    const std::string out = output.empty() ? "/dev/null" : Path(output);
    const std::string devices = Path("devices");
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      const int in_fd = ::open(in.c_str(), O_RDONLY);
      const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in_fd < 0 || out_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::chdir(path_.c_str()) != 0) {
        ::_exit(126);
      }
      ::setenv("TK40912_DEVICE_DIR", devices.c_str(), 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    rusage ignored{};
    if (::wait4(pid, &status, 0, usage != nullptr ? usage : &ignored) != pid) return -1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expected_exit) return -1;
    return seconds;
  }

 private:
  std::string path_;
};

// User and system time of a resource record, in seconds.
inline double CpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

}  // namespace tk::bench
