// The board host's memory seen from outside: its resident size, and the
// check that reads of board memory nobody wrote make no pages in it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"

namespace tk::test {

// Resident memory of a process in KiB, or -1.
inline long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Runs the test client with the given arguments against the board host.
using ClientRun = std::function<ChildResult(const std::vector<std::string>&)>;

// `count` one-word reads `stride` bytes apart (pl_client probe-reads) of
// words nobody wrote: each reads 0, and the board host's resident memory
// grows by less than 16 MiB. `what` names the path in the printed figure.
inline void ExpectUnwrittenReadsMakeNoPages(pid_t host, const ClientRun& client, const std::string& count,
                                            const std::string& stride, const char* what) {
  ASSERT_EQ(client({"probe-reads", "1", "4"}).exit_code, 0);  // everything set up once
  const long before = ResidentKiB(host);
  const ChildResult probe = client({"probe-reads", count, stride});
  ASSERT_EQ(probe.exit_code, 0) << "every word reads 0\n" << probe.out << probe.err;
  const long grown_kib = ResidentKiB(host) - before;
  std::printf("board host memory after %s reads of unwritten words%s: %ld KiB more\n", count.c_str(), what,
              grown_kib);
  EXPECT_LT(grown_kib, 16 * 1024);
}

}  // namespace tk::test
