/*
 * Holds one board for one process by an exclusive flock on that board's file in the device
 * directory. Take checks the directory, opens the file and tries the lock without blocking, then
 * gives up or blocks as `wait` says. Once it has the lock it writes its process id and name into
 * the file, which a later taker reads to say who is in the way. The returned object owns the
 * descriptor, and the hold lasts until that object is destroyed.
 */
#include "platform/board_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/device_directory.h"

namespace tk::platform {
namespace {

// "process 1234 (tk40912run)" from the holder's words in the file.
std::string Holder(int fd) {
  char text[256] = {};
  // This runs without the lock, so the file may be empty or half written; text without a space
  // then gives "another process".
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  std::string words = got > 0 ? std::string(text, static_cast<std::size_t>(got)) : "";
  const std::size_t end = words.find('\n');
  if (end != std::string::npos) words.resize(end);
  const std::size_t space = words.find(' ');
  if (words.empty() || space == std::string::npos) return "another process";
  return "process " + words.substr(0, space) + " (" + words.substr(space + 1) + ")";
}

std::string OwnName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name.empty() ? "unknown" : name;
}

}  // namespace

std::unique_ptr<BoardLock> BoardLock::Take(std::uint32_t number, bool wait,
                                           const std::function<void(const std::string&)>& waiting,
                                           std::string& error) {
  DeviceDirectory directory;
  // An empty path is not an error code: FromEnvironment succeeds with one when no usable default
  // directory exists, so both are tested.
  if (const std::error_code failed = DeviceDirectory::FromEnvironment(directory); failed || directory.path().empty()) {
    error = "no device directory to hold board " + std::to_string(number) + " in (set " + kDeviceDirEnv + ")";
    return nullptr;
  }
  if (const std::error_code unsafe = directory.CheckForClient()) {
    error = "the device directory " + directory.path() + " cannot hold a lock: " + unsafe.message();
    return nullptr;
  }
  const std::string path = FilePath(directory.path(), number);
  const mode_t mode = directory.scope().shared_with_group ? 0660 : 0600;
  // An existing file is the normal case, since nothing here deletes it. O_CLOEXEC keeps the lock
  // from passing to a program this process starts, and O_NOFOLLOW refuses a symbolic link under
  // that name.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    error = "cannot open the lock file " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // From here the object owns the descriptor, so every early return below closes it.
  std::unique_ptr<BoardLock> lock(new BoardLock(fd));
  // The first try does not block, so that the holder can be named before any waiting begins.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      error = "cannot lock " + path + ": " + std::strerror(errno);
      return nullptr;
    }
    const std::string held = "board " + std::to_string(number) + " is held by " + Holder(fd);
    if (!wait) {
      error = held;
      return nullptr;
    }
    if (waiting) waiting(held);
    // A signal may interrupt the wait; only EINTR tries again.
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error = "cannot lock " + path + ": " + std::strerror(errno);
        return nullptr;
      }
    }
  }
  // Who holds it, for the next taker's message.
  const std::string words = std::to_string(::getpid()) + " " + OwnName() + "\n";
  // Written only under the lock, so two holders cannot mix their words. Truncating first leaves no
  // tail of a longer earlier entry.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, words.data(), words.size(), 0) != static_cast<ssize_t>(words.size())) {
    // The hold stands; only the holder's name is missing.
  }
  return lock;
}

BoardLock::~BoardLock() {
  // Closing the descriptor drops the hold.
  ::close(fd_);
}

}  // namespace tk::platform
