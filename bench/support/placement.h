// Where a benchmark's processes run. On a machine of two processors the
// scheduler may put a client and the process it talks to on one processor or
// on two, and keeps them there while the other processor idles; a hand-off
// between processors costs far more on a virtual machine than a switch on
// one. Left free, a path and its limit may each land either way by chance,
// and their ratio then measures the placement. Pinned, both get the same.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tk::bench {

enum class Placement { kFree, kOneProcessor, kTwoProcessors };

inline const char* PlacementName(Placement placement) {
  switch (placement) {
    case Placement::kOneProcessor:
      return "one processor (client and peers together)";
    case Placement::kTwoProcessors:
      return "two processors (client on one, peers on the other)";
    default:
      return "free (as the scheduler places them)";
  }
}

// Takes --placement=free|one|two (or --placement VALUE) out of the arguments.
// Exits with a message on a value it does not know.
inline Placement TakePlacement(int& argc, char** argv) {
  Placement placement = Placement::kFree;
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    int used = 1;
    if (std::strncmp(argv[i], "--placement=", 12) == 0) {
      value = argv[i] + 12;
    } else if (std::strcmp(argv[i], "--placement") == 0 && i + 1 < argc) {
      value = argv[i + 1];
      used = 2;
    } else {
      continue;
    }
    if (std::strcmp(value, "free") == 0) {
      placement = Placement::kFree;
    } else if (std::strcmp(value, "one") == 0) {
      placement = Placement::kOneProcessor;
    } else if (std::strcmp(value, "two") == 0) {
      placement = Placement::kTwoProcessors;
    } else {
      std::fprintf(stderr, "--placement takes free, one or two, not '%s'\n", value);
      std::exit(2);
    }
    for (int j = i; j + used <= argc; ++j) argv[j] = argv[j + used];
    argc -= used;
    --i;
  }
  return placement;
}

// The first two processors this process may use, or fewer.
inline std::vector<int> UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> found;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return found;
  for (int cpu = 0; cpu < CPU_SETSIZE && found.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &set)) found.push_back(cpu);
  }
  return found;
}

// Pins one thread (0: the calling one) to a processor.
inline bool PinThread(pid_t tid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(tid, sizeof set, &set) == 0;
}

// Pins every thread of a process; threads it makes later inherit the
// processor of the thread that makes them.
inline bool PinProcess(pid_t pid, int cpu) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return false;
  bool ok = true;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    ok = PinThread(static_cast<pid_t>(std::atoi(entry->d_name)), cpu) && ok;
  }
  closedir(dir);
  return ok;
}

// Places the calling thread (the client) and the peer processes. Exits with
// a message when the placement cannot be had.
inline void Place(Placement placement, const std::vector<pid_t>& peers) {
  if (placement == Placement::kFree) return;
  const std::vector<int> cpus = UsableProcessors();
  const std::size_t needed = placement == Placement::kTwoProcessors ? 2 : 1;
  if (cpus.size() < needed) {
    std::fprintf(stderr, "--placement: this process may use %zu processor(s), %zu needed\n", cpus.size(), needed);
    std::exit(2);
  }
  const int client = cpus[0];
  const int peer = placement == Placement::kTwoProcessors ? cpus[1] : cpus[0];
  bool ok = PinThread(0, client);
  for (pid_t pid : peers) ok = PinProcess(pid, peer) && ok;
  if (!ok) {
    std::fprintf(stderr, "--placement: cannot pin the processes\n");
    std::exit(2);
  }
}

}  // namespace tk::bench
