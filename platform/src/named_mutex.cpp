// Named mutex in a file of the device directory.
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/device_directory.h"
#include "platform/standard_streams.h"

namespace tk::platform {

// The shared object. `ready` is set last by the creator, so that a process
// that opens the object while it is being made waits for the mutex to exist.
struct NamedMutex::Block {
  std::atomic<std::uint32_t> ready;
  std::uint32_t reserved;
  pthread_mutex_t mutex;
};

namespace {

constexpr std::uint32_t kReady = 0x4D54584B;
constexpr int kSetupWaitSteps = 1000;  // x 1 ms: how long a creator may take

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

void PauseBriefly() {
  timespec pause{0, 1000000};
  ::nanosleep(&pause, nullptr);
}

bool InitialiseMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  if (::pthread_mutexattr_init(&attributes) != 0) return false;
  bool ok = ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
            ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
            ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            ::pthread_mutex_init(mutex, &attributes) == 0;
  ::pthread_mutexattr_destroy(&attributes);
  return ok;
}

}  // namespace

std::string NamedMutex::ObjectPath(std::string_view name, const DeviceDirectory& directory) {
  std::string path = directory.path();
  path += '/';
  path += name;
  return path;
}

NamedMutex::~NamedMutex() { Close(); }

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    Close();
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

bool NamedMutex::Open(std::string_view name) noexcept {
  Close();
  try {
    DeviceDirectory directory;
    if (DeviceDirectory::FromEnvironment(directory)) return false;
    return Open(name, directory);
  } catch (...) {
    return false;
  }
}

bool NamedMutex::Open(std::string_view name, const DeviceDirectory& directory) noexcept {
  Close();
  if (!ValidName(name)) return false;
  ReserveStandardStreams();
  try {
    // The directory is where only our scope may create files; it may not be
    // there yet when no board host has run (a board reached over EDCL).
    if (directory.Prepare()) return false;
    const AccessScope& scope = directory.scope();
    const std::string object = ObjectPath(name, directory);
    const mode_t mode = scope.shared_with_group ? 0660 : 0600;

    bool creator = true;
    int fd = ::open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) {
      creator = false;
      fd = ::open(object.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) return false;

    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && creator) {
      ok = (!scope.shared_with_group || ::fchown(fd, static_cast<uid_t>(-1), scope.group) == 0) &&
           ::fchmod(fd, mode) == 0 && ::ftruncate(fd, sizeof(Block)) == 0;
    } else if (ok) {
      // Someone else's object is not ours to share.
      const bool owner_ok = st.st_uid == ::geteuid() || (scope.shared_with_group && st.st_gid == scope.group);
      ok = owner_ok && (st.st_mode & S_IWOTH) == 0;
      for (int step = 0; ok && st.st_size < static_cast<off_t>(sizeof(Block)); ++step) {
        if (step == kSetupWaitSteps) ok = false;
        PauseBriefly();
        ok = ok && ::fstat(fd, &st) == 0;
      }
    }
    void* memory = MAP_FAILED;
    if (ok) memory = ::mmap(nullptr, sizeof(Block), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    auto* block = static_cast<Block*>(memory);
    if (creator && (memory == MAP_FAILED || !InitialiseMutex(&block->mutex))) {
      // A half-made object would make every later open wait and fail.
      if (memory != MAP_FAILED) ::munmap(memory, sizeof(Block));
      ::unlink(object.c_str());
      return false;
    }
    if (memory == MAP_FAILED) return false;

    if (creator) {
      block->ready.store(kReady, std::memory_order_release);
    } else {
      int step = 0;
      while (block->ready.load(std::memory_order_acquire) != kReady && step++ < kSetupWaitSteps) PauseBriefly();
      if (block->ready.load(std::memory_order_acquire) != kReady) {
        ::munmap(memory, sizeof(Block));
        return false;
      }
    }
    block_ = block;
    return true;
  } catch (...) {
    return false;
  }
}

WaitResult NamedMutex::Finish(int error) noexcept {
  switch (error) {
    case 0:
      return WaitResult::kAcquired;
    case EOWNERDEAD:
      // The previous owner died holding it: we own it now; make it usable
      // again for everyone.
      return ::pthread_mutex_consistent(&block_->mutex) == 0 ? WaitResult::kAbandoned : WaitResult::kFailed;
    case ETIMEDOUT:
      return WaitResult::kTimeout;
    default:
      return WaitResult::kFailed;
  }
}

WaitResult NamedMutex::Wait() noexcept {
  if (!block_) return WaitResult::kFailed;
  return Finish(::pthread_mutex_lock(&block_->mutex));
}

WaitResult NamedMutex::WaitFor(std::uint32_t milliseconds) noexcept {
  if (!block_) return WaitResult::kFailed;
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return Finish(::pthread_mutex_clocklock(&block_->mutex, CLOCK_MONOTONIC, &deadline));
}

bool NamedMutex::Release() noexcept {
  return block_ != nullptr && ::pthread_mutex_unlock(&block_->mutex) == 0;
}

void NamedMutex::Close() noexcept {
  if (block_) {
    ::munmap(block_, sizeof(Block));
    block_ = nullptr;
  }
}

}  // namespace tk::platform
