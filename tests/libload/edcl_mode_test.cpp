// Once a process has chosen the EDCL channel it stays there. Kept in a test
// program of its own, since the choice cannot be undone in a process.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "descriptors.h"
#include "memory_channel.h"
#include "process_settings.h"
#include "tk40912load.h"

namespace tk {
namespace {

TEST(EdclMode, ChannelChoiceIsCopiedIntoNewBoards) {
  BoardDesc* pcie = NewBoardDesc(0, std::make_unique<test::MemoryChannel>());
  const uint8_t host[6] = {0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F};
  const uint8_t board[6] = {0xEC, 0x17, 0x66, 0x3A, 0x7C, 0x00};
  EXPECT_EQ(PL_SetChannelEDCL(host, board), PL_OK);
  BoardDesc* edcl = NewBoardDesc(0, std::make_unique<test::MemoryChannel>());

  EXPECT_EQ(pcie->edcl, 0) << "boards opened before keep their channel";
  EXPECT_EQ(edcl->edcl, 1);
  EXPECT_EQ(0, std::memcmp(edcl->host_mac, host, 6));
  EXPECT_EQ(0, std::memcmp(edcl->board_mac, board, 6));
  EXPECT_EQ(edcl->host_port, htons(34944));
  EXPECT_EQ(edcl->board_port, htons(34999));

  uint32_t count = 5;
  EXPECT_EQ(PL_GetBoardCount(&count), PL_NOT_SUPPORTED);
  EXPECT_EQ(count, 5u);
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t serial = 0;
  EXPECT_EQ(PL_GetFirmwareVersion(edcl, &major, &minor), PL_NOT_SUPPORTED);
  EXPECT_EQ(PL_GetSerialNumber(edcl, &serial), PL_NOT_SUPPORTED);
  EXPECT_EQ(PL_GetFirmwareVersion(pcie, &major, &minor), PL_OK);

  EXPECT_EQ(PL_CloseBoardDesc(edcl), PL_OK);
  EXPECT_EQ(PL_CloseBoardDesc(pcie), PL_OK);
}

}  // namespace
}  // namespace tk
