// Shared pieces of the platform tests: a private temporary device directory,
// a memory-backed test device with a registry, a board host in a child
// process, and bounded waits.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device_directory.h"
#include "platform/device_server.h"

namespace tk::platform::test {

// A fresh directory under /tmp, mode 0700, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  DeviceDirectory Directory() const { return DeviceDirectory(path_, AccessScope{}); }

 private:
  std::string path_;
};

// A regular file holding `contents`, already unlinked, open for reading and
// writing; -1 if it cannot be made.
int UnlinkedFileWith(const std::vector<std::uint8_t>& contents);

// Control codes of the test device.
inline constexpr std::uint32_t kEchoControl = 0x1000;      // output = input, information = output length
inline constexpr std::uint32_t kFailControl = 0x1004;      // kStatusInvalidParameter, output untouched
inline constexpr std::uint32_t kOverflowControl = 0x1008;  // claims 0xFFFF bytes returned

// Positions with a special meaning to the test device.
inline constexpr std::uint64_t kDiePosition = 0xDEAD0000;        // the board host process exits
inline constexpr std::uint64_t kRendezvousPosition = 0xBEEF0000;  // waits for a second reader
inline constexpr std::uint64_t kPartialErrorPosition = 0xBAD00000;  // half the bytes, then an error

// A device of `size` bytes of memory. Reads and writes inside it succeed with
// the full count; outside it they fail with kStatusInvalidParameter.
class MemoryDevice : public DeviceHandler, public RegistryHandler {
 public:
  explicit MemoryDevice(std::size_t size = 1 << 20);

  IoStatus Create(OpenDevice& file) override;
  IoStatus Close(OpenDevice& file) override;
  IoStatus Read(OpenDevice& file, std::uint64_t position, std::span<std::uint8_t> buffer) override;
  IoStatus Write(OpenDevice& file, std::uint64_t position, std::span<std::uint8_t> buffer) override;
  IoStatus DeviceControl(OpenDevice& file, std::uint32_t code, std::span<std::uint8_t> system_buffer,
                         std::uint32_t input_length, std::uint32_t output_length) override;

  NtStatus ClassGuidsFromName(std::string_view class_name, std::vector<ClassGuid>& guids) override;
  NtStatus PresentDevices(const ClassGuid& class_guid, std::vector<DeviceInfo>& devices) override;
  NtStatus QueryDeviceValue(std::string_view instance_id, std::string_view value_name,
                            RegistryValue& value) override;
  NtStatus RestartDevice(std::string_view instance_id) override;

  // Bytes of the device's memory (no request may run meanwhile).
  std::vector<std::uint8_t>& memory() { return memory_; }

  // Registry contents.
  std::multimap<std::string, ClassGuid> classes;
  std::vector<std::pair<ClassGuid, DeviceInfo>> devices;
  std::map<std::pair<std::string, std::string>, RegistryValue> values;

  NtStatus create_status = kStatusSuccess;
  bool throw_in_registry = false;

  // Counters, and a wait for them.
  int creates() const;
  int closes() const;
  std::vector<std::string> restarts() const;
  bool WaitForCloses(int count, std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::uint8_t> memory_;
  int creates_ = 0;
  int closes_ = 0;
  int readers_waiting_ = 0;
  std::vector<std::string> restarts_;
};

// A board host in a child process: serves a MemoryDevice as "tk40912pci00"
// in `directory` until killed. Construction returns once it is listening.
class ChildHost {
 public:
  explicit ChildHost(const std::string& directory);
  ~ChildHost();  // kills and reaps it
  pid_t pid() const { return pid_; }
  bool ready() const { return ready_; }
  void Kill();
  // Waits for it to end; its exit status, or -1 if it did not end in time.
  int Wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Runs fn in a child process; its return value is the exit code.
pid_t RunInChild(const std::function<int()>& fn);
// Exit code of a child, or -1 if it did not end within the limit (it is
// then killed).
int WaitChild(pid_t pid, std::chrono::milliseconds limit);

// Runs fn on a thread and waits at most `limit`. If fn has not returned by
// then, the test process ends at once with a message naming `what`.
void Bounded(const char* what, const std::function<void()>& fn, std::chrono::milliseconds limit);

}  // namespace tk::platform::test
