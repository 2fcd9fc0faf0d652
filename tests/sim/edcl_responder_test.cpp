// The debug unit's rules in process, over a board's bus memory and firmware:
// what needs many requests or exact frame lengths.
#include "edcl/edcl_responder.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <vector>

#include "eventually.h"
#include "tk40912/board_map.h"

namespace tk::sim::edcl {
namespace {

constexpr MacAddress kBoard{0x02, 0x00, 0x0A, 0x1B, 0x2C, 0x3D};

// Byte 13 stays zero, so bytes 12 and 13 read 0x0800, IPv4; 0x45 is a header without options and
// 17 is UDP. The sender's MAC and the ports are left zero. The count goes into the control word as
// given and is not checked against the payload.
std::vector<std::uint8_t> Request(std::uint32_t sequence, bool write, std::uint32_t count, std::uint32_t address,
                                  const std::vector<std::uint8_t>& payload = {}) {
  std::vector<std::uint8_t> frame(kHeaderLength, 0);
  std::copy(kBoard.begin(), kBoard.end(), frame.begin());
  frame[12] = 0x08;
  frame[14] = 0x45;
  frame[23] = 17;
  StoreBig32(&frame[kControlWord], ControlWord(sequence, write, count));
  StoreBig32(&frame[kAddress], address);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

class EdclResponderTest : public ::testing::Test {
 protected:
  // The firmware attaches to the decoder before it is frozen, and is powered on only after both
  // steps.
  EdclResponderTest() : firmware_(memory_, Config()), responder_(bus_, firmware_, kBoard, {}) {
    firmware_.Attach(decoder_);
    decoder_.Freeze();
    firmware_.PowerOn();
  }

  static firmware::FirmwareConfig Config() {
    firmware::FirmwareConfig config;
    config.readyDelay = std::chrono::milliseconds(30);
    return config;
  }

  // The reply's control word, or nothing. Each frame lives in a buffer of
  // exactly its own length, so a read past its end is caught.
  std::optional<std::uint32_t> Handle(const std::vector<std::uint8_t>& frame) {
    const std::size_t length = responder_.Handle(frame, reply_);
    if (length == 0) return std::nullopt;
    return LoadBig32(&reply_[kControlWord]);
  }

  // Members are built in this order: the bus takes the memory and decoder, and the firmware and
  // responder take members above them, so those two must stay below.
  hw::BusMemory memory_;
  hw::WindowDecoder decoder_;
  hw::BoardBus bus_{memory_, decoder_};
  firmware::BoardFirmware firmware_;
  EdclResponder responder_;
  std::array<std::uint8_t, kMaxFrame> reply_{};
};

// A read of zero bytes still uses up its number, so the loop walks through all of them without
// touching memory. After 16383 is acknowledged, 0 is expected; sending 16383 again is refused, and
// the refusal carries 0.
TEST_F(EdclResponderTest, SequenceNumbersWrapAfter16383) {
  for (std::uint32_t i = 0; i < kSequenceModulus; ++i) {
    const auto control = Handle(Request(i, false, 0, 0));
    ASSERT_TRUE(control.has_value());
    ASSERT_FALSE(Bit17Of(*control)) << "request " << i;
  }
  EXPECT_EQ(responder_.Expected(), 0u);
  const auto refused = Handle(Request(kSequenceModulus - 1, false, 0, 0));
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(Bit17Of(*refused));
  EXPECT_EQ(SequenceOf(*refused), 0u);
}

TEST_F(EdclResponderTest, FramesCutShortAtAnyLengthAreNotAnswered) {
  const auto whole = Request(0, true, 8, 0x100, {1, 2, 3, 4, 5, 6, 7, 8});
  for (std::size_t length = 0; length < whole.size(); ++length) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(length));
    EXPECT_FALSE(Handle(cut).has_value()) << "length " << length;
  }
  EXPECT_EQ(memory_.Read32(0x100), 0u);
  // Number 0 is still the expected one, because none of the cut frames used it up. The bytes 5, 6,
  // 7, 8 at 0x104 then read back as the little-endian word 0x08070605.
  EXPECT_TRUE(Handle(whole).has_value());
  EXPECT_EQ(memory_.Read32(0x104), 0x08070605u);
}

TEST_F(EdclResponderTest, ABlockThatCoversTheResetRegisterResetsTheBoard) {
  // Moves the expected number on to 1, so that a 0 later can only come from the reset.
  ASSERT_TRUE(Handle(Request(0, false, 0, 0)).has_value());
  // Three words from the one before the reset register: 0, 2, 0.
  const std::vector<std::uint8_t> words = {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(Handle(Request(1, true, 12, TK_RESET_REGISTER - 4, words)).has_value());
  EXPECT_EQ(firmware_.ResetsSeen(), 1u);
  ASSERT_TRUE(tk::test::Eventually([&] { return !firmware_.Resetting(); }));
  // Without the reset 2 would be the next number and would be acknowledged.
  const auto control = Handle(Request(2, false, 0, 0));
  ASSERT_TRUE(control.has_value());
  EXPECT_TRUE(Bit17Of(*control));
  EXPECT_EQ(SequenceOf(*control), 0u);
}

}  // namespace
}  // namespace tk::sim::edcl
