// A store by a core acts on the board exactly as the host's store does: the
// real assembled board, its real cores, programs written into its memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "eventually.h"
#include "host/simulated_board.h"
#include "tk40912/board_map.h"
#include "tk40912/vx_isa.h"

namespace tk::sim::host {
namespace {

using cores::CoreId;
using monitor::CoreState;

// ARM state machine code: stores `value` at the address in its literal and
// ends with wfi, which the board takes as the program's end.
std::vector<std::uint32_t> ArmStore(std::uint32_t value, std::uint32_t address) {
  return {0xE3A00000u | value,  // mov r0, #value
          0xE59F1004u,          // ldr r1, [pc, #4]: the literal below
          0xE5810000u,          // str r0, [r1]
          0xE320F003u,          // wfi
          address};
}

class CoreStores : public ::testing::Test {
 protected:
  static firmware::FirmwareConfig Config() {
    firmware::FirmwareConfig config;
    config.readyDelay = std::chrono::milliseconds(0);
    // The firmware's own look at its words never comes during a test: only a
    // store that tells the board can reset it.
    config.pollInterval = std::chrono::hours(1);
    return config;
  }

  CoreStores()
      : board_(Config(), [this](const std::string& line) {
          std::lock_guard<std::mutex> guard(lock_);
          notes_ += line + "\n";
        }) {}

  void Put(std::uint32_t bus_address, const std::vector<std::uint32_t>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      board_.Hardware().Bus().Write32(bus_address + 4 * static_cast<std::uint32_t>(i), words[i]);
    }
  }
  std::uint32_t Word(std::uint32_t bus_address) { return board_.Hardware().Memory().Read32(bus_address); }
  bool Settles(CoreId id, CoreState state) {
    return test::Eventually([&] { return board_.Monitor().CoreOf(id).State() == state; });
  }
  std::string Notes() {
    std::lock_guard<std::mutex> guard(lock_);
    return notes_;
  }

  std::mutex lock_;
  std::string notes_;
  SimulatedBoard board_;
};

TEST_F(CoreStores, AVxCoreStartsTheCentralCoreThroughItsExchangeBlock) {
  constexpr CoreId kCentral{-1, -1};
  constexpr CoreId kVx{0, 0};
  constexpr std::uint32_t kEntry = 0x1000;
  Put(TK_CENTRAL_SPACE + kEntry, ArmStore(42, TK_EXCHANGE_CENTRAL + TK_XB_RESULT));
  // VX words: the start address, then the start command, as word addresses.
  Put(tk_vx_local_memory(0, 0), {VX_ENCODE_I(VX_OP_LDL, 3, 0, 0), TK_CENTRAL_START_ADDRESS / 4,
                                 VX_ENCODE_I(VX_OP_LDL, 4, 0, 0), kEntry,
                                 VX_ENCODE_I(VX_OP_ST, 4, 3, 0),
                                 VX_ENCODE_I(VX_OP_LDL, 3, 0, 0), TK_CENTRAL_START_COMMAND / 4,
                                 VX_ENCODE_I(VX_OP_ADDI, 4, 0, TK_START_CENTRAL_CORE),
                                 VX_ENCODE_I(VX_OP_ST, 4, 3, 0),
                                 VX_ENCODE_R(VX_OP_FIN, 0, 0, 0)});
  board_.Hardware().Bus().Write32(tk_vx_start_register(0), 1u << 0);

  ASSERT_TRUE(Settles(kVx, CoreState::Halted)) << Notes();
  ASSERT_TRUE(Settles(kCentral, CoreState::Halted)) << "the VX core's store started nothing\n" << Notes();
  EXPECT_EQ(Word(TK_EXCHANGE_CENTRAL + TK_XB_RESULT), 42u);
  EXPECT_EQ(Word(TK_CENTRAL_START_COMMAND), 0u) << "the request is taken";
  EXPECT_EQ(Notes(), "");
}

TEST_F(CoreStores, TheCentralCoreResetsTheBoardThroughTheResetRegister) {
  constexpr CoreId kCentral{-1, -1};
  constexpr std::uint32_t kEntry = 0x1000;
  const std::uint32_t resets = board_.Firmware().ResetsSeen();
  // A status word the reset must clear.
  board_.Hardware().Bus().Write32(tk_exchange_block_address(2, 1) + TK_XB_STATUS, TK_STATUS_LOADED);
  // The central core reaches the register region at its own local addresses.
  Put(TK_CENTRAL_SPACE + kEntry, ArmStore(TK_RESET_REQUEST, TK_RESET_REGISTER));
  board_.Hardware().Bus().Write32(TK_CENTRAL_START_ADDRESS, kEntry);
  board_.Hardware().Bus().Write32(TK_CENTRAL_START_COMMAND, TK_START_CENTRAL_CORE);

  ASSERT_TRUE(test::Eventually([&] { return board_.Firmware().ResetsSeen() == resets + 1; })) << Notes();
  EXPECT_TRUE(test::Eventually([&] { return Word(tk_exchange_block_address(2, 1) + TK_XB_STATUS) == 0; }));
  EXPECT_TRUE(test::Eventually([&] { return Word(TK_READY_WORD) == TK_READY_PATTERN; }));
  EXPECT_EQ(Word(TK_RESET_REGISTER), 0u) << "the request is taken";
  // The reset stops every core, the one that wrote it too, once its store is done.
  EXPECT_TRUE(Settles(kCentral, CoreState::Idle)) << Notes();
}

}  // namespace
}  // namespace tk::sim::host
