// A board descriptor over a MemoryChannel, with helpers to open accesses.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "descriptors.h"
#include "memory_channel.h"

namespace tk::test {

class BoardFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto channel = std::make_unique<MemoryChannel>();
    // The raw pointer is taken before the move, since the unique_ptr is empty afterwards; tests
    // use it to script and inspect the board's channel.
    channel_ = channel.get();
    board_ = NewBoardDesc(0, std::move(channel));
  }
  void TearDown() override {
    // A board with open accesses refuses to close, so these go first.
    for (AccessDesc* access : accesses_) PL_CloseAccess(access);
    EXPECT_EQ(PL_CloseBoardDesc(board_), PL_OK);
  }
  AccessDesc* Access(int32_t cluster, int32_t core) {
    // CoreAddr lists the core before the cluster, the reverse of this method's parameters.
    CoreAddr address{core, cluster};
    AccessDesc* access = nullptr;
    EXPECT_EQ(PL_GetAccess(board_, &address, &access), PL_OK);
    accesses_.push_back(access);
    return access;
  }

  MemoryChannel* channel_ = nullptr;
  BoardDesc* board_ = nullptr;
  std::vector<AccessDesc*> accesses_;
};

}  // namespace tk::test
