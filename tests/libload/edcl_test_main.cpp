// Entry of the EDCL test programs: the process first moves into a private
// network namespace with its own veth pair. Without root every test is
// skipped with a message (the skip exit code); with root a topology that
// cannot be built fails loudly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "private_network.h"
#include "root_test.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) {
    if (::geteuid() != 0) {
      std::fprintf(stderr, "%s\n", tk::test::kNeedsRootMessage);
      return tk::test::kSkipExitCode;
    }
    std::string error;
    if (!tk::test::EnterPrivateNetwork(error)) {
      std::fprintf(stderr, "FAILED: %s\n", error.c_str());
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
