// Runs the command-line table of tk40912run (tests/run/command_line_cases.h)
// against tk40912run.exe under Wine and compares standard output byte for
// byte and the exit code. A Windows console program writes its text with
// CR LF line ends, so each expected LF is CR LF here.
//
//   command_line_check WINE EXE
//
// Built for this host by tests/windows/check; each run is bounded by
// timeout(1). Two runs go at a time (Wine's start dominates).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "command_line_cases.h"

extern char** environ;

namespace {

struct Outcome {
  int exit_code = -1;
  std::string out;
};

Outcome Run(const std::string& wine, const std::string& exe, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"timeout", "60", wine, exe};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // Standard output goes to a file, read when the run is over: Wine starts
  // a console program faster with a file than with a pipe.
  Outcome outcome;
  char path[] = "/tmp/tk40912run-out.XXXXXX";
  const int out_fd = ::mkostemp(path, O_CLOEXEC);
  if (out_fd < 0) return outcome;
  ::unlink(path);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ::close(out_fd);
    return outcome;
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  char buffer[4096];
  ::lseek(out_fd, 0, SEEK_SET);
  for (;;) {
    const ssize_t n = ::read(out_fd, buffer, sizeof buffer);
    if (n <= 0) break;
    outcome.out.append(buffer, static_cast<size_t>(n));
  }
  ::close(out_fd);
  return outcome;
}

std::string WindowsText(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

std::string Visible(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c == '\r') result += "\\r";
    else if (c == '\n') result += "\\n";
    else if (c == '\t') result += "\\t";
    else result += c;
  }
  return result;
}

std::string Join(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += " '" + arg + "'";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: command_line_check WINE EXE\n");
    return 2;
  }
  using namespace tk::test;
  struct Case {
    std::vector<std::string> args;
    std::string expected;
    int exit_code;
  };
  std::vector<Case> cases = {{{}, kBanner + kUsage, 0}};
  for (const RejectedCase& c : kRejectedCases) {
    bool quiet = false;
    for (const auto& arg : c.args) quiet = quiet || arg.rfind("-q", 0) == 0;
    cases.push_back({c.args, (quiet ? "" : kBanner) + c.message, 1});
  }

  std::vector<Outcome> outcomes(cases.size());
  std::atomic<size_t> next{0};
  const auto worker = [&] {
    for (size_t i = next++; i < cases.size(); i = next++) outcomes[i] = Run(argv[1], argv[2], cases[i].args);
  };
  std::thread second(worker);
  worker();
  second.join();

  int failures = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Outcome& got = outcomes[i];
    const std::string expected = WindowsText(c.expected);
    if (got.out == expected && got.exit_code == c.exit_code) continue;
    ++failures;
    std::printf("FAIL tk40912run%s\n  expected (exit %d): %s\n  got      (exit %d): %s\n", Join(c.args).c_str(),
                c.exit_code, Visible(expected).c_str(), got.exit_code, Visible(got.out).c_str());
  }
  std::printf("command line: %zu cases, %d failed\n", cases.size(), failures);
  return failures == 0 ? 0 : 1;
}
