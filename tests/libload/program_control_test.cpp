// Status, result and the barrier, against a board side played by a thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "board_fixture.h"
#include "tk40912load.h"

namespace tk::test {
namespace {

constexpr uint32_t kBlock = 0x60060100;  // cluster 0, VX core 0

class ProgramControl : public BoardFixture {
 protected:
  // The join must come before the base teardown, because the thread still uses channel_. A
  // std::thread that is destroyed while joinable ends the process.
  void TearDown() override {
    PL_SetTimeout(0);
    if (board_side_.joinable()) board_side_.join();
    BoardFixture::TearDown();
  }

  // Waits (bounded) until the word holds `value`.
  bool AwaitWord(uint32_t address, uint32_t value) {
    // The limit turns a peer that never answers into a false result instead of a hung test run.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (channel_->LockedWord(address) != value) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // The program's half of one barrier: take the host's words, offer ours,
  // wait for the host to take them, then release the host.
  void StartBoardSide(uint32_t w1, uint32_t w2, uint32_t w3) {
    // The three words are captured by value because the parameters are gone once StartBoardSide
    // returns, while the thread runs on.
    board_side_ = std::thread([=, this] {
      if (!AwaitWord(kBlock + 0x30, 1)) return;
      // The host's words are read only after its flag at 0x30 is 1. They lie at 0x34, 0x38 and
      // 0x3C.
      for (int i = 0; i < 3; ++i) host_words_[i] = channel_->LockedWord(kBlock + 0x34 + 4 * i);
      channel_->LockedSetWord(kBlock + 0x24, w1);
      channel_->LockedSetWord(kBlock + 0x28, w2);
      channel_->LockedSetWord(kBlock + 0x2C, w3);
      // The flag is raised after the three words, so a host that sees 1 finds all of them in
      // place.
      channel_->LockedSetWord(kBlock + 0x20, 1);
      if (!AwaitWord(kBlock + 0x20, 0)) return;
      channel_->LockedSetWord(kBlock + 0x30, 0);
    });
  }

  std::thread board_side_;
  // Written by the board thread without a lock, so a test may read it only after joining
  // board_side_.
  uint32_t host_words_[3] = {};
};

TEST_F(ProgramControl, StatusIsReadWithOrWithoutAPointer) {
  AccessDesc* access = Access(0, 0);
  channel_->SetWord(kBlock, 5);
  uint32_t status = 0;
  EXPECT_EQ(PL_GetStatus(access, &status), PL_OK);
  EXPECT_EQ(status, 5u);
  EXPECT_EQ(PL_GetStatus(access, nullptr), PL_OK);
  channel_->set_fail(true);
  EXPECT_EQ(PL_GetStatus(access, &status), PL_ERROR);
}

TEST_F(ProgramControl, ResultOnlyOnceTheProgramHasFinished) {
  AccessDesc* access = Access(0, 0);
  channel_->SetWord(kBlock + 4, 0xFFFFFFFF);
  uint32_t result = 0;
  // With status 1 the call must fail even though a result word is already on the board. That word
  // differs from the initial 0, so a wrong store would show.
  channel_->SetWord(kBlock, 1);
  EXPECT_EQ(PL_GetResult(access, &result), PL_ERROR);
  EXPECT_EQ(result, 0u) << "nothing stored for a running program";
  channel_->SetWord(kBlock, 3);
  EXPECT_EQ(PL_GetResult(access, &result), PL_OK);
  EXPECT_EQ(result, 0xFFFFFFFFu);
  EXPECT_EQ(PL_GetResult(access, nullptr), PL_OK);
}

TEST_F(ProgramControl, BarrierExchangesThreeWordsEachWay) {
  AccessDesc* access = Access(0, 0);
  StartBoardSide(0xFFFFFFFF, 22, 33);
  int32_t out[3] = {0, 0, 0};
  ASSERT_EQ(PL_SyncArray(access, 1, 2, 3, &out[0], &out[1], &out[2]), PL_OK);
  board_side_.join();
  EXPECT_EQ(host_words_[0], 1u);
  EXPECT_EQ(host_words_[1], 2u);
  EXPECT_EQ(host_words_[2], 3u);
  // The board's 0xFFFFFFFF comes back as -1 because the host side takes signed words.
  EXPECT_EQ(out[0], -1);
  EXPECT_EQ(out[1], 22);
  EXPECT_EQ(out[2], 33);
  // Both flags are back at 0, so the block is ready for another barrier.
  EXPECT_EQ(channel_->Word(kBlock + 0x30), 0u);
  EXPECT_EQ(channel_->Word(kBlock + 0x20), 0u);
}

TEST_F(ProgramControl, SyncOffersZerosAndKeepsTheFirstWord) {
  AccessDesc* access = Access(0, 0);
  StartBoardSide(7, 8, 9);
  int32_t returned = 0;
  ASSERT_EQ(PL_Sync(access, -5, &returned), PL_OK);
  board_side_.join();
  EXPECT_EQ(returned, 7);
  EXPECT_EQ(static_cast<int32_t>(host_words_[0]), -5);
  EXPECT_EQ(host_words_[1], 0u);
  EXPECT_EQ(host_words_[2], 0u);
}

TEST_F(ProgramControl, BarrierTimesOutAndLeavesTheOfferPosted) {
  AccessDesc* access = Access(0, 0);
  // A 2 here would pass a test for nonzero; the expected time-out shows that the library waits for
  // exactly 1.
  channel_->SetWord(kBlock + 0x20, 2);  // not exactly 1: not an arrival
  PL_SetTimeout(100);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PL_Sync(access, 4, nullptr), PL_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  // The flag and the first word stay on the board after the time-out; nothing takes the offer
  // back.
  EXPECT_EQ(channel_->Word(kBlock + 0x30), 1u);
  EXPECT_EQ(channel_->Word(kBlock + 0x34), 4u);
}

TEST_F(ProgramControl, OtherCallsProceedWhileABarrierWaits) {
  AccessDesc* barrier_access = Access(0, 0);
  AccessDesc* other = Access(0, 0);
  std::atomic<int32_t> code{-100};
  std::thread barrier([&] { code = PL_Sync(barrier_access, 1, nullptr); });
  // Seeing the host's flag proves that the barrier is under way. It cannot finish yet, since the
  // board side starts only after the read below.
  ASSERT_TRUE(AwaitWord(kBlock + 0x30, 1));
  // The waiting barrier must not hold the library for itself.
  uint32_t word = 0;
  EXPECT_EQ(PL_ReadMemBlock(other, &word, 0x100, 1), PL_OK);
  StartBoardSide(1, 2, 3);
  barrier.join();
  EXPECT_EQ(code.load(), PL_OK);
}

TEST_F(ProgramControl, FailedTransferEndsTheBarrier) {
  AccessDesc* access = Access(0, 0);
  channel_->set_fail(true);
  EXPECT_EQ(PL_Sync(access, 1, nullptr), PL_ERROR);
}

}  // namespace
}  // namespace tk::test
