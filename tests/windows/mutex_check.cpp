// TK40912_MUTEX across processes on Windows, through the platform's
// NamedMutex and the load library's DeviceMutexSection:
//
//   mutex_check hold NAME FILE   take the mutex, write this process's id to
//                                FILE, then wait to be killed (60 s at most)
//   mutex_check take NAME MS [FILE]
//                                wait at most MS ms and print the outcome:
//                                "acquired", "abandoned" or "timeout"; when
//                                it got the mutex, also take it again as a
//                                device transaction ("section held") and
//                                release both ("released"). FILE, if given,
//                                is written once the mutex is open.
//   mutex_check kill PID         end that process at once, as a crash would
//
// tests/windows/check drives it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "device_mutex_section.h"
#include "platform/named_mutex.h"

namespace {

const char* Name(tk::platform::WaitResult result) {
  switch (result) {
    case tk::platform::WaitResult::kAcquired: return "acquired";
    case tk::platform::WaitResult::kAbandoned: return "abandoned";
    case tk::platform::WaitResult::kTimeout: return "timeout";
    case tk::platform::WaitResult::kFailed: break;
  }
  return "failed";
}

// Writes this process's id to the file: a sign for the script that can wait for it.
bool Signal(const char* file) {
  std::FILE* out = std::fopen(file, "w");
  if (out == nullptr) return false;
  std::fprintf(out, "%lu\n", static_cast<unsigned long>(::GetCurrentProcessId()));
  return std::fclose(out) == 0;
}

int Hold(const char* name, const char* file) {
  tk::platform::NamedMutex mutex;
  if (!mutex.Open(name)) return 2;
  if (mutex.Wait() != tk::platform::WaitResult::kAcquired) return 2;
  if (!Signal(file)) return 2;
  ::Sleep(60000);
  return 3;  // not killed in time
}

int Take(const char* name, unsigned long milliseconds, const char* file) {
  tk::platform::NamedMutex mutex;
  if (!mutex.Open(name)) return 2;
  if (file != nullptr && !Signal(file)) return 2;
  const tk::platform::WaitResult result = mutex.WaitFor(static_cast<std::uint32_t>(milliseconds));
  std::printf("%s", Name(result));
  if (result == tk::platform::WaitResult::kAcquired || result == tk::platform::WaitResult::kAbandoned) {
    {
      tk::DeviceMutexSection section(mutex);
      std::printf(section.held() ? " section held" : " section refused");
    }
    std::printf(mutex.Release() ? " released" : " not released");
  }
  std::printf("\n");
  return 0;
}

int Kill(unsigned long pid) {
  const HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return 2;
  const bool ended = ::TerminateProcess(process, 9) && ::WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "hold" && argc == 4) return Hold(argv[2], argv[3]);
  if (command == "take" && (argc == 4 || argc == 5)) {
    return Take(argv[2], std::strtoul(argv[3], nullptr, 10), argc == 5 ? argv[4] : nullptr);
  }
  if (command == "kill" && argc == 3) return Kill(std::strtoul(argv[2], nullptr, 10));
  std::fprintf(stderr, "usage: mutex_check hold NAME FILE | take NAME MS [FILE] | kill PID\n");
  return 2;
}
