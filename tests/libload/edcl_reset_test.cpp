// The EDCL reset's reopening loop: up to 10 attempts while the board does
// not answer, none after any other failure.
#include <gtest/gtest.h>

#include <algorithm>

#include "board_fixture.h"
#include "case_name.h"
#include "tk40912load.h"

namespace tk::test {
namespace {

using Tx = MemoryChannel::Transaction;

// The reset request as the log shows it: one 4-byte word write. The log holds no values, so the
// test checks the written 2 separately through Word.
const Tx kReset{"ww", 0xCA014, 4};
const Tx kRestart{"restart", 0, 0};

struct ReopenCase {
  const char* what;
  std::vector<int> restart_results;  // 0 open, 2 no answer, 1 other failure
  int32_t code;
  int restarts;
};

class EdclResetLoop : public BoardFixture, public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(EdclResetLoop, ReopensWhileTheBoardDoesNotAnswer) {
  board_->edcl = 1;
  // The channel hands these out one per Restart call, in order, so a case scripts each attempt's
  // outcome in advance.
  channel_->set_restart_results(GetParam().restart_results);
  EXPECT_EQ(PL_ResetBoard(board_), GetParam().code);
  const std::vector<Tx> log = channel_->log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], kReset);
  EXPECT_EQ(channel_->Word(0xCA014), 2u);
  EXPECT_EQ(std::count(log.begin(), log.end(), kRestart), GetParam().restarts);
  // One reset write plus the restarts must account for the whole log, so a single extra word read
  // would break the count.
  EXPECT_EQ(static_cast<int>(log.size()), 1 + GetParam().restarts) << "no ready-word polling on EDCL";
}

// TenWithoutAnswerFail scripts an eleventh result of 0: a loop that tried once too often would
// succeed and be caught. In OtherErrorStops the unused 0 does the same for a loop that goes on
// after result 1.
INSTANTIATE_TEST_SUITE_P(
    Attempts, EdclResetLoop,
    ::testing::Values(ReopenCase{"FirstReopeningSucceeds", {0}, PL_OK, 1},
                      ReopenCase{"SecondSucceeds", {2, 0}, PL_OK, 2},
                      ReopenCase{"TenthSucceeds", {2, 2, 2, 2, 2, 2, 2, 2, 2, 0}, PL_OK, 10},
                      ReopenCase{"TenWithoutAnswerFail", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0}, PL_ERROR, 10},
                      ReopenCase{"OtherErrorStops", {2, 1, 0}, PL_ERROR, 2}),
    tk::test::ByWhat());

TEST_F(BoardFixture, EdclResetFailsAtOnceWhenTheResetWriteFails) {
  board_->edcl = 1;
  channel_->set_fail(true);
  EXPECT_EQ(PL_ResetBoard(board_), PL_ERROR);
  // MemoryChannel logs a write before failing it, so the attempt still shows, and no restart may
  // follow it.
  EXPECT_EQ(channel_->log(), (std::vector<Tx>{kReset}));
}

}  // namespace
}  // namespace tk::test
