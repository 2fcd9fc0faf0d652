// PL_LoadInitCode on EDCL: which file, which sizes, and the one device
// transaction that writes the image and the start word.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "board_fixture.h"
#include "case_name.h"
#include "child_process.h"
#include "tk40912load.h"

namespace tk::test {
namespace {

using Tx = MemoryChannel::Transaction;

// Puts the board on EDCL and clears both variables before and after each test, so neither the
// caller's environment nor an earlier test decides which image is found.
class InitCode : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    board_->edcl = 1;
    ::unsetenv("RV20836");
    ::unsetenv("TK40912");
  }
  void TearDown() override {
    ::unsetenv("RV20836");
    ::unsetenv("TK40912");
    BoardFixture::TearDown();
  }
  // Puts an image into <dir>/bin/<name> and names dir in the variable.
  void Install(const TempDir& dir, const char* variable, const char* name, const std::string& image) {
    ::mkdir(dir.File("bin").c_str(), 0700);
    WriteFile(dir.File(std::string("bin/") + name), image);
    ::setenv(variable, dir.path().c_str(), 1);
  }
};

TEST_F(InitCode, ImageAndStartWordFormOneTransaction) {
  TempDir dir;
  Install(dir, "TK40912", "tk40912init.bin", std::string(16, '\x5A'));
  ASSERT_EQ(PL_LoadInitCode(board_), PL_OK);
  // The order matters as much as the content: the image goes to address 0 first, and the start
  // word follows inside the same section.
  EXPECT_EQ(channel_->log(), (std::vector<Tx>{{"begin", 0, 0}, {"wb", 0, 16}, {"wb", 0x30000, 4}, {"end", 0, 0}}));
  // Byte 12 begins the last word of the 16-byte image, so this shows that the image arrived to its
  // end.
  EXPECT_EQ(channel_->Word(12), 0x5A5A5A5Au);
  EXPECT_EQ(channel_->Word(0x30000), 1u);
}

// The images differ in size and fill, so both the logged length of 8 and the word 0x11111111 tell
// which file was used.
TEST_F(InitCode, Rv20836ComesFirstWhenBothAreSet) {
  TempDir rv;
  TempDir tk;
  Install(rv, "RV20836", "rv20836init.bin", std::string(8, '\x11'));
  Install(tk, "TK40912", "tk40912init.bin", std::string(4, '\x22'));
  ASSERT_EQ(PL_LoadInitCode(board_), PL_OK);
  // Entry 0 is the "begin" of the section, so the image write is entry 1.
  EXPECT_EQ(channel_->log()[1], (Tx{"wb", 0, 8}));
  EXPECT_EQ(channel_->Word(0), 0x11111111u);
}

TEST_F(InitCode, OnlyTheFileOfTheVariableThatIsSetCounts) {
  TempDir rv;
  Install(rv, "RV20836", "tk40912init.bin", std::string(8, '\x11'));  // the wrong name for RV20836
  EXPECT_EQ(PL_LoadInitCode(board_), PL_ERROR);
  EXPECT_TRUE(channel_->log().empty());
}

struct BadImageCase {
  const char* what;
  size_t size;
};

class InitCodeSize : public InitCode, public ::testing::WithParamInterface<BadImageCase> {};

TEST_P(InitCodeSize, IsRefusedBeforeAnyBoardTraffic) {
  TempDir dir;
  Install(dir, "TK40912", "tk40912init.bin", std::string(GetParam().size, '\x01'));
  EXPECT_EQ(PL_LoadInitCode(board_), PL_ERROR);
  EXPECT_TRUE(channel_->log().empty());
}

// 0x80004 is one word above the limit of 0x80000 bytes, so only its size is wrong; 10 is small
// enough but not a multiple of 4.
INSTANTIATE_TEST_SUITE_P(Sizes, InitCodeSize,
                         ::testing::Values(BadImageCase{"AboveHalfAMebibyte", 0x80004}, BadImageCase{"NotWords", 10}),
                         tk::test::ByWhat());

// The accepted side of the limit: exactly 0x80000 bytes, sent as a single block.
TEST_F(InitCode, LargestImageIsAccepted) {
  TempDir dir;
  Install(dir, "TK40912", "tk40912init.bin", std::string(0x80000, '\x01'));
  EXPECT_EQ(PL_LoadInitCode(board_), PL_OK);
  EXPECT_EQ(channel_->log()[1], (Tx{"wb", 0, 0x80000}));
}

TEST_F(InitCode, FailsWithoutVariablesOrFile) {
  EXPECT_EQ(PL_LoadInitCode(board_), PL_ERROR) << "neither variable set";
  TempDir empty;
  ::setenv("TK40912", empty.path().c_str(), 1);
  EXPECT_EQ(PL_LoadInitCode(board_), PL_ERROR) << "no file";
  EXPECT_TRUE(channel_->log().empty());
}

// The directory used has 239 + 1 = 240 characters, which makes 240 + 5 + 15 + 1 = 261 bytes, one
// too many.
TEST_F(InitCode, PathThatDoesNotFitIn260BytesIsRefused) {
  // directory + "\bin\" + "tk40912init.bin" + the terminating zero
  const std::string fits(260 - 5 - 15 - 1, 'd');
  ::setenv("TK40912", (fits + "d").c_str(), 1);
  EXPECT_EQ(PL_LoadInitCode(board_), PL_ERROR);
  EXPECT_TRUE(channel_->log().empty());
}

TEST_F(InitCode, FailedWriteGivesError) {
  TempDir dir;
  Install(dir, "TK40912", "tk40912init.bin", std::string(8, '\x01'));
  channel_->set_fail(true);
  EXPECT_EQ(PL_LoadInitCode(board_), PL_ERROR);
  // After the failed image write no start word may follow, yet the section is still closed.
  EXPECT_EQ(channel_->log(), (std::vector<Tx>{{"begin", 0, 0}, {"wb", 0, 8}, {"end", 0, 0}}));
}

}  // namespace
}  // namespace tk::test
