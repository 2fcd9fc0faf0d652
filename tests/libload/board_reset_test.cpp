// The PCIe board reset: reset register, ready-word polling, device restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "board_fixture.h"
#include "tk40912load.h"

namespace tk::test {
namespace {

using Tx = MemoryChannel::Transaction;

const Tx kReset{"ww", 0xCA014, 4};
const Tx kPoll{"rw", 0x110, 4};
const Tx kRestart{"restart", 0, 0};

int Count(const std::vector<Tx>& log, const Tx& tx) {
  return static_cast<int>(std::count(log.begin(), log.end(), tx));
}

TEST_F(BoardFixture, ResetSeesReadyWordAtThirdPollAndRestartsOnce) {
  // The ready word shows up from the third read of 0x110, so the log must hold three polls and no
  // fourth.
  channel_->ValueFromRead(0x110, 0xA5A5A5A5, 3);
  ASSERT_EQ(PL_ResetBoard(board_), PL_OK);
  EXPECT_EQ(channel_->log(), (std::vector<Tx>{kReset, kPoll, kPoll, kPoll, kRestart}));
  EXPECT_EQ(channel_->Word(0xCA014), 2u);
}

TEST_F(BoardFixture, ResetThatNeverSeesTheReadyWordTriesTwiceAndFails) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PL_ResetBoard(board_), PL_ERROR);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::vector<Tx> log = channel_->log();
  EXPECT_EQ(Count(log, kReset), 2);
  // 100 polls for each of the two resets.
  EXPECT_EQ(Count(log, kPoll), 200);
  EXPECT_EQ(Count(log, kRestart), 1);
  // The restart comes between the two resets.
  EXPECT_EQ(log[101], kRestart);
  // Index 0 is the first reset, 1 to 100 its polls, 101 the restart and 102 the second reset.
  EXPECT_EQ(log[102], kReset);
  // 200 polls in at least 2000 ms means an average of 10 ms or more per poll; steady_clock keeps
  // clock adjustments out of the measurement.
  EXPECT_GE(elapsed, std::chrono::milliseconds(2000));
}

TEST_F(BoardFixture, ResetFailsWhenTheRestartFails) {
  // Ready at the first poll, so that the restart is what fails.
  channel_->ValueFromRead(0x110, 0xA5A5A5A5, 1);
  channel_->set_restart_fails(true);
  EXPECT_EQ(PL_ResetBoard(board_), PL_ERROR);
}

TEST_F(BoardFixture, ResetFailsAtOnceWhenTheBoardCannotBeReached) {
  channel_->set_fail(true);
  EXPECT_EQ(PL_ResetBoard(board_), PL_ERROR);
  // The failed write itself is logged, but no poll, restart or second reset follows it.
  EXPECT_EQ(channel_->log(), (std::vector<Tx>{kReset}));
}

TEST_F(BoardFixture, InitCodeOnPcieIsNothingToDo) {
  EXPECT_EQ(PL_LoadInitCode(board_), PL_OK);
  EXPECT_TRUE(channel_->log().empty());
}

}  // namespace
}  // namespace tk::test
