// Shared pieces of the platform tests.
#include "test_support.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/device_protocol.h"
#include "wait_scale.h"

namespace tk::platform::test {

// Gives the platform tests a scratch directory, a device that answers from memory, and ways to run
// code in another process or under a time limit. MemoryDevice serves I/O from a byte vector and
// registry requests from public tables, while special positions and control codes trigger failures
// on demand. Its mutex guards the counters and the restart list, and its condition variable wakes
// waits for closes and for a second reader. ChildHost serves such a device from a forked process,
// and relies on WaitChild to reap it.
TempDir::TempDir() {
  char pattern[] = "/tmp/tk40912-test-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken away permissions on the directory, and without them its contents could
  // not be removed. The error_code overloads keep file system errors from throwing out of the
  // destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

MemoryDevice::MemoryDevice(std::size_t size) : memory_(size) {}

// A refused open is not counted, so creates() tells only successful ones. The context set here is
// the mark that Close checks.
IoStatus MemoryDevice::Create(OpenDevice& file) {
  std::lock_guard lock(mutex_);
  if (!NtSuccess(create_status)) return {create_status, 0};
  ++creates_;
  file.file_context = this;
  return {kStatusSuccess, 0};
}

IoStatus MemoryDevice::Close(OpenDevice& file) {
  std::lock_guard lock(mutex_);
  if (file.file_context != this) return {kStatusInvalidHandle, 0};
  ++closes_;
  changed_.notify_all();
  return {kStatusSuccess, 0};
}

IoStatus MemoryDevice::Read(OpenDevice&, std::uint64_t position, std::span<std::uint8_t> buffer) {
  // Leaves without unwinding or flushing, so the client loses its host in the middle of a request.
  if (position == kDiePosition) ::_exit(3);
  if (position == kRendezvousPosition) {
    // Succeeds only if another reader arrives while this one waits.
    std::unique_lock lock(mutex_);
    // The first reader sleeps with the mutex released; the second raises the count to 2 and wakes
    // it, and both succeed. If requests were served one at a time, the first would time out. The
    // count never goes down, so later reads here return at once.
    ++readers_waiting_;
    changed_.notify_all();
    bool met = changed_.wait_for(lock, std::chrono::seconds(10), [&] { return readers_waiting_ >= 2; });
    return {met ? kStatusSuccess : kStatusUnsuccessful, 0};
  }
  if (position == kPartialErrorPosition) {
    // A buffer of 8 bytes gets 4 and an information count of 4, together with an error status.
    const std::size_t half = buffer.size() / 2;
    std::memcpy(buffer.data(), memory_.data(), half);
    return {kStatusUnsuccessful, static_cast<std::uint32_t>(half)};
  }
  // Written as a subtraction because position plus length could wrap around. With 100 bytes of
  // memory, position 90 leaves 10, so a read of 20 is refused; the first test keeps the
  // subtraction from going below zero.
  if (position > memory_.size() || buffer.size() > memory_.size() - position) return {kStatusInvalidParameter, 0};
  std::memcpy(buffer.data(), memory_.data() + position, buffer.size());
  return {kStatusSuccess, static_cast<std::uint32_t>(buffer.size())};
}

IoStatus MemoryDevice::Write(OpenDevice&, std::uint64_t position, std::span<std::uint8_t> buffer) {
  if (position == kDiePosition) ::_exit(3);
  if (position > memory_.size() || buffer.size() > memory_.size() - position) return {kStatusInvalidParameter, 0};
  std::memcpy(memory_.data() + position, buffer.data(), buffer.size());
  return {kStatusSuccess, static_cast<std::uint32_t>(buffer.size())};
}

IoStatus MemoryDevice::DeviceControl(OpenDevice&, std::uint32_t code, std::span<std::uint8_t> system_buffer,
                                     std::uint32_t input_length, std::uint32_t output_length) {
  // Input and output share one buffer, which must be as long as the longer of them: 4 bytes in and
  // 16 out need 16.
  if (system_buffer.size() != std::max(input_length, output_length)) return {kStatusInternalError, 0};
  switch (code) {
    case kEchoControl:
      // The input is already where the output goes: one system buffer.
      return {kStatusSuccess, output_length};
    case kFailControl:
      // Marks the shared buffer, so a test can see whether bytes of a failed request reach the
      // caller's output.
      std::memset(system_buffer.data(), 0xEE, system_buffer.size());
      return {kStatusInvalidParameter, 0};
    case kOverflowControl:
      // The count is claimed whatever the buffer's real length.
      return {kStatusSuccess, 0xFFFF};
    default:
      return {kStatusInvalidDeviceRequest, 0};
  }
}

// Matches are appended, and a name without any is still a success.
NtStatus MemoryDevice::ClassGuidsFromName(std::string_view class_name, std::vector<ClassGuid>& guids) {
  if (throw_in_registry) throw std::runtime_error("registry failure");
  auto [first, last] = classes.equal_range(std::string(class_name));
  for (auto it = first; it != last; ++it) guids.push_back(it->second);
  return kStatusSuccess;
}

NtStatus MemoryDevice::PresentDevices(const ClassGuid& class_guid, std::vector<DeviceInfo>& result) {
  if (throw_in_registry) throw std::runtime_error("registry failure");
  for (const auto& [guid, device] : devices) {
    if (guid == class_guid) result.push_back(device);
  }
  return kStatusSuccess;
}

// throw_in_registry has no effect here or in RestartDevice; it only fails the two list queries
// above.
NtStatus MemoryDevice::QueryDeviceValue(std::string_view instance_id, std::string_view value_name,
                                        RegistryValue& value) {
  auto it = values.find({std::string(instance_id), std::string(value_name)});
  if (it == values.end()) return kStatusObjectNameNotFound;
  value = it->second;
  return kStatusSuccess;
}

NtStatus MemoryDevice::RestartDevice(std::string_view instance_id) {
  std::lock_guard lock(mutex_);
  for (const auto& [guid, device] : devices) {
    if (device.instance_id == instance_id) {
      restarts_.emplace_back(instance_id);
      return kStatusSuccess;
    }
  }
  return kStatusNotFound;
}

int MemoryDevice::creates() const {
  std::lock_guard lock(mutex_);
  return creates_;
}

int MemoryDevice::closes() const {
  std::lock_guard lock(mutex_);
  return closes_;
}

std::vector<std::string> MemoryDevice::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

// Counts closes since construction, so ones that came before the call satisfy it at once. False
// means the limit passed; the limit is not scaled for slow builds.
bool MemoryDevice::WaitForCloses(int count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return closes_ >= count; });
}

ChildHost::ChildHost(const std::string& directory) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return;
  // The child reports over the pipe once it is serving. It must never return from this
  // constructor, or a second copy of the test program would carry on.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(pipe_fds[0]);
    MemoryDevice device;
    DeviceServer server(device, device);
    // Both calls are true on failure, and the device is published only after the server has
    // started.
    if (server.Start(DeviceDirectory(directory, AccessScope{})) ||
        server.PublishDevice("tk40912pci00", &device)) {
      ::_exit(2);
    }
    char ready = 1;
    if (::write(pipe_fds[1], &ready, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(pipe_fds[1]);
  if (pid_ > 0) {
    pollfd fd{pipe_fds[0], POLLIN, 0};
    char ready = 0;
    // The parent has closed its own write end, so a child that dies early ends the poll at once;
    // the read then returns 0 and ready_ stays false.
    ready_ = ::poll(&fd, 1, 10000) == 1 && ::read(pipe_fds[0], &ready, 1) == 1;
  }
  ::close(pipe_fds[0]);
}

ChildHost::~ChildHost() {
  Kill();
  Wait(std::chrono::seconds(10));
}

void ChildHost::Kill() {
  // The guard matters: kill with a pid of -1 would signal every process this user may signal.
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

int ChildHost::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  int code = WaitChild(pid_, limit);
  // The child is reaped by now and its number may be reused, so later Kill and Wait calls must not
  // touch it.
  pid_ = -1;
  return code;
}

pid_t RunInChild(const std::function<int()>& fn) {
  // Output still buffered would be copied into the child and could be written twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Stays 1 if fn throws; the exception must not unwind into the child's copy of the test
    // runner.
    int code = 1;
    try {
      code = fn();
    } catch (...) {
    }
    ::_exit(code);
  }
  return pid;
}

int WaitChild(pid_t pid, std::chrono::milliseconds limit) {
  // The bound only ends a child that hangs: a sanitizer build runs it slower.
  limit *= tk::test::kWaitScale;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // Death by a signal is told apart from a normal exit: SIGKILL, number 9, gives 137.
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (done < 0) return -1;
    // Checked after waitpid, so a child that has just ended still gives its code. A hung one is
    // killed and then reaped, leaving no zombie.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Bounded(const char* what, const std::function<void()>& fn, std::chrono::milliseconds limit) {
  limit *= tk::test::kWaitScale;
  // Shared with the thread, which may still be inside set_value when the wait ends and this
  // function returns.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  std::thread([fn, done] {
    fn();
    done->set_value();
  }).detach();
  if (future.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "hang: %s did not finish within %lld ms\n", what, static_cast<long long>(limit.count()));
    std::fflush(stderr);
    // Skips destructors and exit handlers, which could block on whatever the stuck thread holds.
    std::_Exit(2);
  }
}

// The caller owns the descriptor, and closing it frees the file, which has no name left. The file
// offset stands at the end of the contents, so a plain read from there finds nothing. A short
// write counts as failure.
int UnlinkedFileWith(const std::vector<std::uint8_t>& contents) {
  char path[] = "/tmp/tk-platform-test-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return -1;
  ::unlink(path);
  if (::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tk::platform::test
