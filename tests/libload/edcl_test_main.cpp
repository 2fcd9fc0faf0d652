// Entry of the EDCL test programs: the process first moves into a private
// network namespace with its own veth pair. Without root this fails loudly
// instead of skipping.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "private_network.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) {
    std::string error;
    if (!tk40912::test::EnterPrivateNetwork(error)) {
      std::fprintf(stderr, "FAILED: %s\n", error.c_str());
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
