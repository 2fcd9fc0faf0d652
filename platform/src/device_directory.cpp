// Location and access checks of the device directory.
#include "platform/device_directory.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tk::platform {
namespace {

std::error_code Errno(int value) { return {value, std::generic_category()}; }

// Owned by us, or by anyone if it belongs to the shared group.
bool OwnerAccepted(const struct stat& st, const AccessScope& scope) {
  if (st.st_uid == ::geteuid()) return true;
  return scope.shared_with_group && st.st_gid == scope.group;
}

// Nobody outside the owner (and the shared group) may write.
bool WritersAccepted(const struct stat& st, const AccessScope& scope) {
  if (st.st_mode & S_IWOTH) return false;
  if (st.st_mode & S_IWGRP) return scope.shared_with_group && st.st_gid == scope.group;
  return true;
}

}  // namespace

std::error_code AccessScope::FromEnvironment(AccessScope& scope) {
  scope = AccessScope{};
  const char* name = std::getenv(kDeviceGroupEnv);
  if (name == nullptr || *name == '\0') return {};
  long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct group entry{};
  struct group* found = nullptr;
  int error = 0;
  while ((error = ::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || found == nullptr) return std::make_error_code(std::errc::invalid_argument);
  scope.shared_with_group = true;
  scope.group = found->gr_gid;
  return {};
}

namespace {

// A directory in which nobody but the user (and root) can create entries.
bool OnlyOursToWrite(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  if (st.st_mode & S_IWOTH) return false;
  // Group-writable only if the group is the user's own and holds nobody else
  // we could know of: refuse it to be safe.
  return (st.st_mode & S_IWGRP) == 0;
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry{};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return {};
  }
  return found->pw_dir;
}

}  // namespace

std::string DeviceDirectory::DefaultPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/tk40912";
  // Never a fixed name in a directory that everybody may write (/tmp):
  // another user could make it first and so deny it.
  const std::string user_runtime = "/run/user/" + std::to_string(::geteuid());
  if (OnlyOursToWrite(user_runtime)) return user_runtime + "/tk40912";
  const std::string home = HomeDirectory();
  if (!home.empty() && OnlyOursToWrite(home)) return (home == "/" ? "" : home) + "/.tk40912";
  return {};
}

std::error_code DeviceDirectory::FromEnvironment(DeviceDirectory& directory) {
  AccessScope scope;
  if (auto error = AccessScope::FromEnvironment(scope)) return error;
  const char* path = std::getenv(kDeviceDirEnv);
  directory = DeviceDirectory(path != nullptr && *path != '\0' ? std::string(path) : DefaultPath(), scope);
  return {};
}

std::error_code DeviceDirectory::CheckExisting() const {
  struct stat st{};
  if (::lstat(path_.c_str(), &st) != 0) return Errno(errno);
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  if (!OwnerAccepted(st, scope_) || !WritersAccepted(st, scope_)) {
    return std::make_error_code(std::errc::permission_denied);
  }
  return {};
}

std::error_code DeviceDirectory::CheckForClient() const {
  if (path_.empty()) return std::make_error_code(std::errc::invalid_argument);
  return CheckExisting();
}

std::error_code DeviceDirectory::Prepare() const {
  if (path_.empty()) return std::make_error_code(std::errc::invalid_argument);
  const mode_t mode = scope_.shared_with_group ? 0770 : 0700;
  if (::mkdir(path_.c_str(), mode) == 0) {
    // mkdir applies the umask; set the group and the exact mode ourselves.
    if (scope_.shared_with_group && ::chown(path_.c_str(), static_cast<uid_t>(-1), scope_.group) != 0) {
      return Errno(errno);
    }
    if (::chmod(path_.c_str(), mode) != 0) return Errno(errno);
  } else if (errno != EEXIST) {
    return Errno(errno);
  }
  return CheckExisting();
}

std::error_code DeviceDirectory::CheckSocket(const std::string& socket_path) const {
  struct stat st{};
  if (::lstat(socket_path.c_str(), &st) != 0) return Errno(errno);
  if (!S_ISSOCK(st.st_mode)) return std::make_error_code(std::errc::permission_denied);
  if (!OwnerAccepted(st, scope_) || !WritersAccepted(st, scope_)) {
    return std::make_error_code(std::errc::permission_denied);
  }
  return {};
}

std::string DeviceDirectory::SocketPath(std::string_view entry) const {
  std::string path = path_;
  path += '/';
  path += entry;
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return {};
  return path;
}

}  // namespace tk::platform
