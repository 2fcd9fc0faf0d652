// A system-wide named mutex: a robust, process-shared, recursive pthread
// mutex in a POSIX shared-memory object. Every handle opened with the same
// name in any process of the same access scope (the user, or the group of
// TK40912_DEVICE_GROUP) refers to the same mutex. Ownership belongs to a
// thread and may be taken again by it (each Wait needs its Release). When the
// owning thread or process dies, the next waiter gets the mutex with
// kAbandoned, and the mutex is usable again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class WaitResult { kAcquired, kAbandoned, kTimeout, kFailed };

class NamedMutex {
 public:
  NamedMutex() noexcept = default;
  ~NamedMutex();  // closes the handle; ownership held is not released
  NamedMutex(NamedMutex&&) noexcept;
  NamedMutex& operator=(NamedMutex&&) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the mutex, or opens it if it exists (not owned either way). The
  // name is 1..200 characters without '/' or '\'. False on failure, also for
  // an object of that name that belongs to someone else.
  bool Open(std::string_view name) noexcept;
  bool IsOpen() const noexcept { return block_ != nullptr; }

  // Waits without time-out: kAcquired, kAbandoned (the previous owner died;
  // we own it now) or kFailed.
  WaitResult Wait() noexcept;
  // Waits at most this long; kTimeout if it did not get the mutex.
  WaitResult WaitFor(std::uint32_t milliseconds) noexcept;
  // False if the calling thread does not own it.
  bool Release() noexcept;
  void Close() noexcept;

  // Name of the shared-memory object behind a mutex name in this scope.
  static std::string ObjectName(std::string_view name, bool shared_with_group, unsigned id);

 private:
  struct Block;
  WaitResult Finish(int error) noexcept;

  Block* block_ = nullptr;
};

}  // namespace platform
