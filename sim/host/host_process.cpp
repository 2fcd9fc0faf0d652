/*
 * Gives the board host what it needs from the operating system: a temporary device directory,
 * blocked signals, a child process for the command, and two ways to wait. BlockHostSignals has to
 * run before either wait, because both take signals from its set with sigwaitinfo, which needs
 * them blocked. SpawnCommand lifts the block for the child alone, and WaitForCommand reaps that
 * child.
 */
#include "host_process.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/device_directory.h"

extern char** environ;

namespace tk::sim::host {

FreshDirectory::~FreshDirectory() {
  // The path is empty when Create was not called or failed; there is nothing to remove then.
  if (path_.empty()) return;
  if (DIR* dir = opendir(path_.c_str())) {
    // Only one level is emptied. unlink does not remove a subdirectory, and one left in place
    // makes the rmdir below fail, so the directory would stay.
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((path_ + "/" + name).c_str());
    }
    closedir(dir);
  }
  rmdir(path_.c_str());
}

bool FreshDirectory::Create(std::string& error) {
  const char* tmp = std::getenv("TMPDIR");
  // A relative TMPDIR is passed over for /tmp: the path goes to a child process and has to hold
  // whatever the working directory is.
  std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  std::string pattern = base + "/tk40912sim-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable, zero-terminated
  // copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    error = "tk40912sim: cannot create a device directory in " + base + ": " + std::strerror(errno);
    return false;
  }
  path_ = buffer.data();
  return true;
}

sigset_t BlockHostSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGCHLD);
  // A blocked signal stays pending until sigwaitinfo takes it, so one that arrives between two
  // waits is not lost. Threads started later inherit this mask.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A client that goes away mid-reply must not end the host.
  signal(SIGPIPE, SIG_IGN);
  return signals;
}

namespace {

// The simulated board's own init code, shipped beside the board host
// (share/tk40912/bin/tk40912init.bin, in the build tree as when installed):
// the directory that the load library's variable TK40912 names, or empty.
std::string ShippedInitCodeDirectory() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // The first parent_path drops the program's name and the second its directory:
  // PREFIX/bin/tk40912sim leads to PREFIX/share/tk40912.
  const std::filesystem::path directory = self.parent_path().parent_path() / "share" / "tk40912";
  if (!std::filesystem::is_regular_file(directory / "bin" / "tk40912init.bin", ec)) return {};
  return std::filesystem::weakly_canonical(directory, ec).string();
}

bool HasVariable(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace

pid_t SpawnCommand(const std::vector<std::string>& command, const std::string& deviceDirectory,
                   std::string& error) {
  std::vector<std::string> environment;
  const std::string prefix = std::string(platform::kDeviceDirEnv) + "=";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // An inherited value is left out, as with two entries of one name it would be unclear which
    // the child reads.
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) environment.emplace_back(*entry);
  }
  environment.push_back(prefix + deviceDirectory);
  // As a board's installation would, point the command at the board's init
  // code, unless the user chose one.
  if (!HasVariable("RV20836") && !HasVariable("TK40912")) {
    const std::string init = ShippedInitCodeDirectory();
    if (!init.empty()) environment.push_back("TK40912=" + init);
  }
  // The pointers lead into the strings of environment, so that vector must be complete by now: a
  // later push_back could move them. The same holds for args and argv.
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // A signal mask and ignored signals survive exec. Without these attributes the command would
  // start with SIGTERM and SIGINT blocked and SIGPIPE ignored.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = -1;
  // posix_spawnp returns the error number itself, which is why the message uses failed and not
  // errno.
  const int failed = posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    error = "tk40912sim: cannot run " + command.front() + ": " + std::strerror(failed);
    return -1;
  }
  return child;
}

int WaitForCommand(pid_t child, const sigset_t& signals) {
  for (;;) {
    int status = 0;
    // The child is asked before each wait, since pending SIGCHLDs merge into one and may also
    // report a mere stop. A child that ends between this call and sigwaitinfo leaves SIGCHLD
    // pending, which ends that wait at once.
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // A command ended by SIGKILL, number 9, gives 137, as a shell would report it.
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    } else if (done < 0 && errno != EINTR) {
      return 1;
    }
    siginfo_t info;
    const int signal = sigwaitinfo(&signals, &info);
    if (signal == SIGTERM || signal == SIGINT || signal == SIGHUP) kill(child, signal);
  }
}

void WaitForTermination(const sigset_t& signals) {
  // SIGCHLD is in the set as well, so a wakeup by it, or a failed wait, goes round again.
  for (;;) {
    siginfo_t info;
    const int signal = sigwaitinfo(&signals, &info);
    if (signal == SIGTERM || signal == SIGINT || signal == SIGHUP) return;
  }
}

}  // namespace tk::sim::host
