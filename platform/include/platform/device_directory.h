// The device directory: where the board host publishes its device and
// registry sockets and where clients find them.
//
// Location: $TK40912_DEVICE_DIR if set and not empty; else
// $XDG_RUNTIME_DIR/tk40912 if XDG_RUNTIME_DIR is set to an absolute path; else
// /run/user/<effective uid>/tk40912 if that user's run-time directory is
// there; else .tk40912 in the home directory. Each default lies in a
// directory that only the user may write, so that nobody else can make it
// first; with none of them there is no default (the path is empty).
//
// Access: private to its owner (directory 0700, sockets 0600), or shared with
// one group named by $TK40912_DEVICE_GROUP (directory 0770 and sockets 0660,
// both of that group). A directory that is a symbolic link, not a directory,
// owned by someone else (outside the group), or writable by others is
// refused, by clients and by the server alike.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <system_error>

namespace tk::platform {

inline constexpr const char* kDeviceDirEnv = "TK40912_DEVICE_DIR";
inline constexpr const char* kDeviceGroupEnv = "TK40912_DEVICE_GROUP";

// Who besides the owner may use the board host's objects (device directory,
// sockets, the named mutex).
struct AccessScope {
  bool shared_with_group = false;
  gid_t group = 0;

  // Private scope, or the group named by TK40912_DEVICE_GROUP. An unknown
  // group name is an error (std::errc::invalid_argument).
  static std::error_code FromEnvironment(AccessScope& scope);
};

class DeviceDirectory {
 public:
  DeviceDirectory() = default;
  DeviceDirectory(std::string path, AccessScope scope) : path_(std::move(path)), scope_(scope) {}

  // Path and scope from the environment (see above).
  static std::error_code FromEnvironment(DeviceDirectory& directory);
  static std::string DefaultPath();

  const std::string& path() const { return path_; }
  const AccessScope& scope() const { return scope_; }

  // The directory exists and is safe to use (see above).
  std::error_code CheckForClient() const;
  // Creates the directory (0700, or 0770 with the group) when missing, then
  // applies the same checks as CheckForClient.
  std::error_code Prepare() const;
  std::error_code PrepareForServer() const { return Prepare(); }
  // A socket in the directory is a socket owned by us (or our group).
  std::error_code CheckSocket(const std::string& socket_path) const;

  // Full socket path of an entry; empty if it does not fit a socket address.
  std::string SocketPath(std::string_view entry) const;
  // Mode given to published sockets.
  mode_t SocketMode() const { return scope_.shared_with_group ? 0660 : 0600; }

 private:
  std::error_code CheckExisting() const;

  std::string path_;
  AccessScope scope_;
};

}  // namespace tk::platform
