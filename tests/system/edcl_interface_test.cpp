// The board host's debug-link option without a network topology (no root
// needed): an interface that is not there stops the host before it serves.
#include <gtest/gtest.h>

#include "board_host_process.h"

namespace tk::test {
namespace {

TEST(EdclHostTest, AnInterfaceThatIsNotThereStopsTheHostWithAMessage) {
  const ChildResult run = RunChild(kBoardHost, {"--edcl-interface=tkh-none", "--", "/bin/true"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "tk40912sim: EDCL: no network interface 'tkh-none'\n");
}

}  // namespace
}  // namespace tk::test
