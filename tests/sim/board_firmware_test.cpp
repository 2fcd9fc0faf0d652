// The board firmware over a bus memory: what it publishes at power-on, and
// the reset handshake as the load library relies on it.
#include "firmware/board_firmware.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "firmware/board_map.h"

namespace tk::sim::firmware {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until the word reads the value.
bool WaitForWord(hw::BusMemory& memory, std::uint32_t address, std::uint32_t value,
                 std::chrono::milliseconds limit = 5s) {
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
  hw::BusMemory memory_;
};

TEST_F(BoardFirmwareTest, PowerOnPublishesVersionSerialAndReadyWord) {
  BoardFirmware firmware(memory_, Config(0ms));
  firmware.PowerOn();
  EXPECT_EQ(memory_.Read32(0x60060040), 3u);
  EXPECT_EQ(memory_.Read32(0x60060044), 12u);
  EXPECT_EQ(memory_.Read32(0x60060048), 0xCAFE0042u);
  EXPECT_EQ(memory_.Read32(kReadyWord), kReadyPattern);
}

TEST_F(BoardFirmwareTest, HostResetClearsReadyAndStatusAtOnceThenSetsReadyAfterTheDelay) {
  BoardFirmware firmware(memory_, Config(200ms));
  firmware.PowerOn();
  for (unsigned block = 0; block < kExchangeBlockCount; ++block) memory_.Write32(ExchangeBlock(block), 3);
  memory_.Write32(0x600600A0, 0x77);  // a word that is not a status word

  memory_.Write32(kResetRegister, kResetRequest);
  firmware.HostWrote(kResetRegister);
  const auto reset = std::chrono::steady_clock::now();
  EXPECT_EQ(memory_.Read32(kReadyWord), 0u);
  EXPECT_EQ(memory_.Read32(kResetRegister), 0u);
  for (unsigned block = 0; block < kExchangeBlockCount; ++block) {
    EXPECT_EQ(memory_.Read32(ExchangeBlock(block)), 0u) << "block " << block;
  }
  EXPECT_EQ(memory_.Read32(0x600600A0), 0x77u);
  EXPECT_EQ(memory_.Read32(0x60060040), 3u);

  ASSERT_TRUE(WaitForWord(memory_, kReadyWord, kReadyPattern));
  EXPECT_GE(std::chrono::steady_clock::now() - reset, 190ms);
  EXPECT_EQ(firmware.ResetsSeen(), 1u);
}

TEST_F(BoardFirmwareTest, ResetWrittenOverTheBusIsSeenByThePoll) {
  BoardFirmware firmware(memory_, Config(0ms));
  firmware.PowerOn();
  memory_.Write32(kResetRegister, kResetRequest);  // no hint: a write that does not tell the firmware
  ASSERT_TRUE(WaitForWord(memory_, kResetRegister, 0));
  ASSERT_TRUE(WaitForWord(memory_, kReadyWord, kReadyPattern));
  EXPECT_EQ(firmware.ResetsSeen(), 1u);
}

TEST_F(BoardFirmwareTest, OtherValuesInTheResetRegisterDoNothing) {
  BoardFirmware firmware(memory_, Config(0ms));
  firmware.PowerOn();
  for (std::uint32_t value : {1u, 3u, 0xFFFFFFFFu}) {
    memory_.Write32(kResetRegister, value);
    firmware.HostWrote(kResetRegister);
    EXPECT_EQ(memory_.Read32(kReadyWord), kReadyPattern) << value;
  }
  EXPECT_EQ(firmware.ResetsSeen(), 0u);
}

TEST_F(BoardFirmwareTest, ReadyNeverSetKeepsTheWordClear) {
  BoardFirmware firmware(memory_, Config(0ms, true));
  firmware.PowerOn();
  EXPECT_EQ(memory_.Read32(kReadyWord), 0u);
  memory_.Write32(kReadyWord, kReadyPattern);  // left over from before
  memory_.Write32(kResetRegister, kResetRequest);
  firmware.HostWrote(kResetRegister);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(memory_.Read32(kReadyWord), 0u);
  EXPECT_EQ(firmware.ResetsSeen(), 1u);
}

TEST_F(BoardFirmwareTest, StopEndsThePollWithAResetPending) {
  auto firmware = std::make_unique<BoardFirmware>(memory_, Config(10s));
  firmware->PowerOn();
  memory_.Write32(kResetRegister, kResetRequest);
  firmware->HostWrote(kResetRegister);
  const auto start = std::chrono::steady_clock::now();
  firmware.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(memory_.Read32(kReadyWord), 0u);
}

}  // namespace
}  // namespace tk::sim::firmware
