// Board enumeration and device opening through the board host's registry and
// device sockets.
#include <gtest/gtest.h>

#include "board_host_process.h"

namespace tk::test {
namespace {

// Checks how many boards a client sees, which numbers it can open, and how the loader fares with
// the last board and with no host. The fixture starts a host with three boards, numbered 0 to 2,
// for each of its tests; the last test does without it.
class EnumerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Start({"--boards=3"}, error)) << error;
  }
  BoardHostProcess host_;
};

TEST_F(EnumerationTest, CountsEveryBoardOfTheHost) {
  const ChildResult count = host_.Run(kClient, {"count"});
  EXPECT_EQ(count.exit_code, 0) << count.err;
  EXPECT_EQ(count.out, "3\n");
}

TEST_F(EnumerationTest, OpensTheNumberedBoardsOnly) {
  struct Case {
    const char* number;
    int exit_code;
  };
  // 3 is the first number past the end, where a wrong bound would show; 100 lies far beyond it.
  for (const Case c : {Case{"0", 0}, Case{"2", 0}, Case{"3", 1}, Case{"100", 1}}) {
    const ChildResult opened = host_.Run(kClient, {"open", c.number});
    EXPECT_EQ(opened.exit_code, c.exit_code) << "board " << c.number << ": " << opened.out << opened.err;
  }
}

TEST_F(EnumerationTest, LoaderResetsAndDumpsTheLastBoard) {
  TempDir work;
  const ChildResult run = host_.Run(kRun, {"prog", "-r", "-s", "-l8", "-b2"}, std::chrono::seconds(30), work.path());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(ReadFile(work.File("prog.dms")).find("\n0001C000:"), std::string::npos);
}

TEST(EnumerationWithoutHost, LoaderReportsNoBoardsWhenNoHostServes) {
  TempDir empty;
  // Naming an empty directory keeps the loader from finding a host that happens to run elsewhere
  // on the machine.
  const ChildResult run = RunChild(kRun, {"prog", "-r", "-i"}, {{"TK40912_DEVICE_DIR", empty.path()}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.out.find("ERROR: Failed get count of boards!\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tk::test
