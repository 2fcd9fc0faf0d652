// Entry of the test programs that need root to build their network topology
// (network namespaces, veth pairs). Run by anyone else, each test is skipped
// with a message and the exit code ctest counts as a skip (SKIP_RETURN_CODE).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "root_test.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests) && ::geteuid() != 0) {
    std::fprintf(stderr, "%s\n", tk::test::kNeedsRootMessage);
    return tk::test::kSkipExitCode;
  }
  return RUN_ALL_TESTS();
}
