// Board and access descriptors: exchange blocks, refusals, ownership and
// the checks every export makes on its descriptor.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "descriptors.h"
#include "memory_channel.h"
#include "tk40912load.h"

namespace tk {
namespace {

class Descriptors : public ::testing::Test {
 protected:
  void SetUp() override { board_ = NewBoardDesc(0, std::make_unique<test::MemoryChannel>()); }
  void TearDown() override {
    // A test that closed the board itself leaves null here, and there is nothing left to release.
    if (IsValid(board_)) {
      // A test that stopped at an ASSERT can leave accesses counted. The count is dropped and the
      // board destroyed directly, since PL_CloseBoardDesc refuses a board with open accesses.
      board_->open_access_count = 0;
      DestroyBoardDesc(board_);
    }
  }
  BoardDesc* board_ = nullptr;
};

// The core number comes first in CoreAddr, then the cluster: {3, 0} is core 3 of cluster 0.
struct BlockCase {
  CoreAddr core;
  uint32_t block;
};

// WithParamInterface adds the parameter to the existing fixture; TestWithParam would bring in a
// second ::testing::Test base.
class ExchangeBlocks : public Descriptors, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(ExchangeBlocks, AccessNamesTheCoresBlock) {
  AccessDesc* access = nullptr;
  ASSERT_EQ(PL_GetAccess(board_, &GetParam().core, &access), PL_OK);
  EXPECT_EQ(access->exchange_block, GetParam().block);
  EXPECT_EQ(access->core, GetParam().core.core);
  EXPECT_EQ(access->cluster, GetParam().core.cluster);
  EXPECT_EQ(board_->open_access_count, 1);
  EXPECT_EQ(PL_CloseAccess(access), PL_OK);
  EXPECT_EQ(board_->open_access_count, 0);
}

// Blocks are 0x80 bytes apart. Cluster -1 uses the first one whatever the core number; after it
// each cluster has five, its ARM core (-1) first and then cores 0 to 3. The index is 1 + 5 *
// cluster + core + 1, so core 3 of cluster 3 has 1 + 15 + 4 = 20, and 20 * 0x80 = 0xA00 gives
// 0x60060A00.
INSTANTIATE_TEST_SUITE_P(Cores, ExchangeBlocks,
                         ::testing::Values(BlockCase{{-1, -1}, 0x60060000}, BlockCase{{0, -1}, 0x60060000},
                                           BlockCase{{3, -1}, 0x60060000}, BlockCase{{-1, 0}, 0x60060080},
                                           BlockCase{{0, 0}, 0x60060100}, BlockCase{{3, 0}, 0x60060280},
                                           BlockCase{{-1, 2}, 0x60060580}, BlockCase{{3, 3}, 0x60060A00}));

TEST_F(Descriptors, OutOfRangeCoresAreRefusedAndCreateNothing) {
  // One step outside -1 to 3 on both sides, for core and cluster. INT32_MAX + 1 does not fit an
  // int32_t, so the range has to be checked before the number enters the block arithmetic.
  for (CoreAddr core : {CoreAddr{4, 0}, CoreAddr{-2, 0}, CoreAddr{0, 4}, CoreAddr{0, -2}, CoreAddr{INT32_MAX, 0}}) {
    AccessDesc* access = nullptr;
    EXPECT_EQ(PL_GetAccess(board_, &core, &access), PL_ERROR) << core.cluster << "." << core.core;
    EXPECT_EQ(access, nullptr);
  }
  EXPECT_EQ(board_->open_access_count, 0);
  CoreAddr core{0, 0};
  AccessDesc* access = nullptr;
  EXPECT_EQ(PL_GetAccess(board_, nullptr, &access), PL_ERROR);
  EXPECT_EQ(PL_GetAccess(nullptr, &core, &access), PL_ERROR);
}

TEST_F(Descriptors, NullOutPointerSucceedsWithoutKeepingAnAccess) {
  CoreAddr core{1, 1};
  EXPECT_EQ(PL_GetAccess(board_, &core, nullptr), PL_OK);
  // The caller gets no pointer to close, so an access still counted here would keep the board from
  // ever closing.
  EXPECT_EQ(board_->open_access_count, 0);
}

TEST_F(Descriptors, BoardCannotBeClosedWhileAccessesAreOpen) {
  CoreAddr core{-1, -1};
  AccessDesc* first = nullptr;
  AccessDesc* second = nullptr;
  ASSERT_EQ(PL_GetAccess(board_, &core, &first), PL_OK);
  // The same core may be opened twice. Both accesses count separately, so closing the first does
  // not free the board for closing.
  ASSERT_EQ(PL_GetAccess(board_, &core, &second), PL_OK);
  EXPECT_EQ(PL_CloseBoardDesc(board_), PL_ERROR);
  EXPECT_EQ(PL_CloseAccess(first), PL_OK);
  EXPECT_EQ(PL_CloseBoardDesc(board_), PL_ERROR);
  EXPECT_EQ(PL_CloseAccess(second), PL_OK);
  EXPECT_EQ(PL_CloseBoardDesc(board_), PL_OK);
  // Keeps TearDown away from the descriptor that was just released.
  board_ = nullptr;  // released
}

TEST_F(Descriptors, ClosedOrForeignDescriptorsAreRefused) {
  AccessDesc fake_access;  // never opened: no signature
  BoardDesc fake_board;
  // Both fakes live on the stack, so a close that tried to free them instead of refusing would be
  // undefined behaviour.
  EXPECT_EQ(PL_CloseAccess(&fake_access), PL_ERROR);
  EXPECT_EQ(PL_CloseBoardDesc(&fake_board), PL_ERROR);
  CoreAddr core{0, 0};
  AccessDesc* access = nullptr;
  EXPECT_EQ(PL_GetAccess(&fake_board, &core, &access), PL_ERROR);
}

// Every export that takes a descriptor refuses a null one.
TEST(NullDescriptors, EveryDescriptorExportGivesError) {
  uint32_t word = 0;
  int32_t value = 0;
  // std::function gives calls with different parameters one form. GetAccess passes a null out
  // pointer, which succeeds on a valid board, so its error has to come from the null board.
  const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
      {"CloseBoardDesc", [] { return PL_CloseBoardDesc(nullptr); }},
      {"GetFirmwareVersion", [&] { return PL_GetFirmwareVersion(nullptr, &word, &word); }},
      {"GetSerialNumber", [&] { return PL_GetSerialNumber(nullptr, &word); }},
      {"ResetBoard", [] { return PL_ResetBoard(nullptr); }},
      {"LoadInitCode", [] { return PL_LoadInitCode(nullptr); }},
      {"GetAccess", [] { CoreAddr c{0, 0}; return PL_GetAccess(nullptr, &c, nullptr); }},
      {"CloseAccess", [] { return PL_CloseAccess(nullptr); }},
      {"ReadMemBlock", [&] { return PL_ReadMemBlock(nullptr, &word, 0, 1); }},
      {"WriteMemBlock", [&] { return PL_WriteMemBlock(nullptr, &word, 0, 1); }},
      {"ReadRegister", [&] { return PL_ReadRegister(nullptr, &word, 0x80000); }},
      {"WriteRegister", [] { return PL_WriteRegister(nullptr, 0, 0x80000); }},
      {"LoadProgram", [&] { return PL_LoadProgram(nullptr, &word, 4); }},
      {"LoadProgramFile", [] { return PL_LoadProgramFile(nullptr, "p.abs"); }},
      {"LoadProgramFile_Int", [] { return PL_LoadProgramFile_Int(nullptr, "p.abs"); }},
      {"GetStatus", [&] { return PL_GetStatus(nullptr, &word); }},
      {"GetResult", [&] { return PL_GetResult(nullptr, &word); }},
      {"Sync", [&] { return PL_Sync(nullptr, 0, &value); }},
      {"SyncArray", [&] { return PL_SyncArray(nullptr, 0, 0, 0, &value, &value, &value); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), PL_ERROR) << name;
}

TEST(Version, IsOneZeroAndNullPointersAreAllowed) {
  // Starting from 9 shows that both numbers are really written; a minor that began at 0 would pass
  // untouched.
  uint32_t major = 9;
  uint32_t minor = 9;
  EXPECT_EQ(PL_GetVersion(&major, &minor), PL_OK);
  EXPECT_EQ(major, 1u);
  EXPECT_EQ(minor, 0u);
  EXPECT_EQ(PL_GetVersion(nullptr, nullptr), PL_OK);
}

TEST(BoardOpening, NumbersAbove99AreRefused) {
  BoardDesc* board = nullptr;
  EXPECT_EQ(PL_GetBoardDesc(100, &board), PL_ERROR);
  // The out pointer stays as it was when opening is refused.
  EXPECT_EQ(board, nullptr);
}

}  // namespace
}  // namespace tk
