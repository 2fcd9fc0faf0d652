// The board firmware over a bus memory: what it publishes at power-on, and
// the reset handshake as the load library relies on it.
#include "firmware/board_firmware.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tk40912/board_map.h"

namespace tk::sim::firmware {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until the word reads the value.
bool WaitForWord(hw::BusMemory& memory, std::uint32_t address, std::uint32_t value,
                 std::chrono::milliseconds limit = 5s) {
  // The word is read before the clock, so a word that already holds the value passes even with a
  // limit of 0, and one that never does costs the limit plus about a millisecond.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (memory.Read32(address) != value) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class BoardFirmwareTest : public ::testing::Test {
 protected:
  FirmwareConfig Config(std::chrono::milliseconds delay, bool never = false) {
    FirmwareConfig config;
    config.versionMajor = 3;
    config.versionMinor = 12;
    config.serialNumber = 0xCAFE0042;
    config.readyDelay = delay;
    config.readyNeverSet = never;
    return config;
  }
  // Belongs to the fixture, so it outlives the firmware each test builds in its body and the poll
  // that reads this memory.
  hw::BusMemory memory_;
};

TEST_F(BoardFirmwareTest, PowerOnPublishesVersionSerialAndReadyWord) {
  BoardFirmware firmware(memory_, Config(0ms));
  firmware.PowerOn();
  EXPECT_EQ(memory_.Read32(0x60060040), 3u);
  EXPECT_EQ(memory_.Read32(0x60060044), 12u);
  EXPECT_EQ(memory_.Read32(0x60060048), 0xCAFE0042u);
  // Read without waiting: with a delay of 0 the pattern must be in place by the time PowerOn
  // returns.
  EXPECT_EQ(memory_.Read32(TK_READY_WORD), TK_READY_PATTERN);
}

TEST_F(BoardFirmwareTest, HostResetClearsReadyAndStatusAtOnceThenSetsReadyAfterTheDelay) {
  BoardFirmware firmware(memory_, Config(200ms));
  firmware.PowerOn();
  // Leaves a nonzero status and a fault tag in each block, so that the zeros read after the reset
  // can only come from the reset.
  for (unsigned block = 0; block < TK_CORE_COUNT; ++block) {
    memory_.Write32(tk_exchange_block_at(block), 3);
    memory_.Write32(tk_exchange_block_at(block) + TK_XB_FAULT_TAG, TK_FAULT_TAG);
  }
  memory_.Write32(0x600600A0, 0x77);  // a word that is not a status word

  memory_.Write32(TK_RESET_REGISTER, TK_RESET_REQUEST);
  // The checks that follow do not wait, so the clearing must be done before HostWrote returns;
  // only the ready word may come later.
  firmware.HostWrote(TK_RESET_REGISTER);
  const auto reset = std::chrono::steady_clock::now();
  EXPECT_EQ(memory_.Read32(TK_READY_WORD), 0u);
  EXPECT_EQ(memory_.Read32(TK_RESET_REGISTER), 0u);
  for (unsigned block = 0; block < TK_CORE_COUNT; ++block) {
    EXPECT_EQ(memory_.Read32(tk_exchange_block_at(block)), 0u) << "block " << block;
    EXPECT_EQ(memory_.Read32(tk_exchange_block_at(block) + TK_XB_FAULT_TAG), 0u) << "fault record of block " << block;
  }
  EXPECT_EQ(memory_.Read32(0x600600A0), 0x77u);
  EXPECT_EQ(memory_.Read32(0x60060040), 3u);

  ASSERT_TRUE(WaitForWord(memory_, TK_READY_WORD, TK_READY_PATTERN));
  // The clock was read after HostWrote had returned, when the 200 ms were already running, so the
  // bound leaves 10 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - reset, 190ms);
  EXPECT_EQ(firmware.ResetsSeen(), 1u);
}

TEST_F(BoardFirmwareTest, ResetWrittenOverTheBusIsSeenByThePoll) {
  BoardFirmware firmware(memory_, Config(0ms));
  firmware.PowerOn();
  memory_.Write32(TK_RESET_REGISTER, TK_RESET_REQUEST);  // no hint: a write that does not tell the firmware
  // The register has to be waited for first: the pattern from power-on still stands in the ready
  // word, and waiting for that alone could succeed before the poll has noticed the reset.
  ASSERT_TRUE(WaitForWord(memory_, TK_RESET_REGISTER, 0));
  ASSERT_TRUE(WaitForWord(memory_, TK_READY_WORD, TK_READY_PATTERN));
  EXPECT_EQ(firmware.ResetsSeen(), 1u);
}

TEST_F(BoardFirmwareTest, OtherValuesInTheResetRegisterDoNothing) {
  BoardFirmware firmware(memory_, Config(0ms));
  firmware.PowerOn();
  // 0xFFFFFFFF has every bit of the request set and still must not reset, so the register counts
  // as a whole word, not as flags.
  for (std::uint32_t value : {1u, 3u, 0xFFFFFFFFu}) {
    memory_.Write32(TK_RESET_REGISTER, value);
    firmware.HostWrote(TK_RESET_REGISTER);
    EXPECT_EQ(memory_.Read32(TK_READY_WORD), TK_READY_PATTERN) << value;
  }
  EXPECT_EQ(firmware.ResetsSeen(), 0u);
}

TEST_F(BoardFirmwareTest, ReadyNeverSetKeepsTheWordClear) {
  BoardFirmware firmware(memory_, Config(0ms, true));
  firmware.PowerOn();
  EXPECT_EQ(memory_.Read32(TK_READY_WORD), 0u);
  memory_.Write32(TK_READY_WORD, TK_READY_PATTERN);  // left over from before
  memory_.Write32(TK_RESET_REGISTER, TK_RESET_REQUEST);
  firmware.HostWrote(TK_RESET_REGISTER);
  // With a delay of 0 the pattern would be back well within this time if the switch did not hold
  // it off.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(memory_.Read32(TK_READY_WORD), 0u);
  EXPECT_EQ(firmware.ResetsSeen(), 1u);
}

TEST_F(BoardFirmwareTest, StopEndsThePollWithAResetPending) {
  // On the heap so that its destruction can be timed: it must end within 5 s although the pending
  // reset has 10 s to go, and must not set the ready word on the way out.
  auto firmware = std::make_unique<BoardFirmware>(memory_, Config(10s));
  firmware->PowerOn();
  memory_.Write32(TK_RESET_REGISTER, TK_RESET_REQUEST);
  firmware->HostWrote(TK_RESET_REGISTER);
  const auto start = std::chrono::steady_clock::now();
  firmware.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(memory_.Read32(TK_READY_WORD), 0u);
}

}  // namespace
}  // namespace tk::sim::firmware
