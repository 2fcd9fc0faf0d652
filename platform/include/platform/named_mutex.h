// A named mutex shared by every process that uses one device directory: a
// robust, process-shared, recursive pthread mutex in a file of that name in
// the directory, beside the device sockets. Every handle opened with the
// same name and directory in any process of the directory's access scope
// (the user, or the group of TK40912_DEVICE_GROUP) refers to the same mutex;
// since only that scope may create files in the directory, nobody else can
// make or hold it, and board hosts with directories of their own have
// mutexes of their own. Ownership belongs to a
// thread and may be taken again by it (each Wait needs its Release). When the
// owning thread or process dies, the next waiter gets the mutex with
// kAbandoned, and the mutex is usable again.
// On Windows the same interface is the system's named mutex object
// (src/named_mutex_win32.cpp), with the same ownership rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tk::platform {

class DeviceDirectory;

enum class WaitResult { kAcquired, kAbandoned, kTimeout, kFailed };

class NamedMutex {
 public:
  NamedMutex() noexcept = default;
  ~NamedMutex();  // closes the handle; ownership held is not released
  NamedMutex(NamedMutex&&) noexcept;
  NamedMutex& operator=(NamedMutex&&) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the mutex, or opens it if it exists (not owned either way), in
  // the device directory of the environment (or the one given), which is
  // created when missing. The name is 1..200 characters without '/' or '\'.
  // False on failure, also for an unsafe directory or a file of that name
  // that is not a regular file of ours.
  bool Open(std::string_view name) noexcept;
#ifndef _WIN32
  bool Open(std::string_view name, const DeviceDirectory& directory) noexcept;
#endif
  bool IsOpen() const noexcept { return block_ != nullptr; }

  // Waits without time-out: kAcquired, kAbandoned (the previous owner died;
  // we own it now) or kFailed.
  WaitResult Wait() noexcept;
  // Waits at most this long; kTimeout if it did not get the mutex.
  WaitResult WaitFor(std::uint32_t milliseconds) noexcept;
  // False if the calling thread does not own it.
  bool Release() noexcept;
  void Close() noexcept;

#ifndef _WIN32
  // Path of the file behind a mutex name in a directory.
  static std::string ObjectPath(std::string_view name, const DeviceDirectory& directory);
#endif

 private:
  struct Block;
  WaitResult Finish(int error) noexcept;

  Block* block_ = nullptr;
};

}  // namespace tk::platform
