// The EDCL link with real frames: libpcap on the host end of a veth pair,
// a responder playing the board's debug unit on the other end.
#include "win_edcl.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "board_responder.h"
#include "case_name.h"
#include "private_network.h"

namespace tk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The highest 14-bit sequence number, 16383; the number after it is 0.
constexpr uint32_t kSyncSequence = 0x3FFF;

// Turns the outcome into text that can be compared: the message of a std::runtime_error, or an
// empty string when nothing was thrown. Exceptions of other types pass through and fail the test.
std::string ErrorOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

// The count includes the entries . and .. and the descriptor opened for the listing itself, so
// only the difference between two calls has a meaning.
int OpenDescriptors() {
  int count = 0;
  if (DIR* directory = ::opendir("/proc/self/fd")) {
    while (::readdir(directory) != nullptr) ++count;
    ::closedir(directory);
  }
  return count;
}

class EdclLink : public ::testing::Test {
 protected:
  // The two port fields are already in network byte order and are passed on without a swap.
  void Open() { link_.Open(kHostMac.data(), kHostPortField, kBoardMac.data(), kBoardPortField); }
  // Opens, then forgets the synchronising request.
  void OpenAndClear() {
    Open();
    board_.ClearRequests();
  }
  // The step of 7 is odd, so the values repeat only after 256 bytes. The second 456-byte piece
  // therefore starts with 123 and not 3, and a swapped or repeated piece is noticed.
  std::vector<uint8_t> Pattern(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
  }

  // Declared before link_, so it is destroyed after it: the link goes away while the responder
  // still exists.
  BoardResponder board_;
  C_WinEDCL link_;
};

TEST_F(EdclLink, RequestFrameCarriesTheFixedHeaderControlWordAddressAndPayload) {
  OpenAndClear();
  const uint8_t payload[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  link_.WriteBlock(0x80100004, payload, 5);
  const std::vector<EdclRequest> requests = board_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::vector<uint8_t>& frame = requests[0].frame;
  // 44 bytes of fixed header, 4 of control word, 4 of address and 5 of payload make 57. The frame
  // is not padded to the 60-byte Ethernet minimum.
  ASSERT_EQ(frame.size(), 57u);
  const std::vector<uint8_t> header(frame.begin(), frame.begin() + 44);
  EXPECT_THAT(header, ElementsAreArray<uint8_t>({
                          0x02, 0x00, 0x0A, 0x1B, 0x2C, 0x3D,  // board MAC
                          0x02, 0x00, 0x0A, 0x00, 0x00, 0x01,  // host MAC
                          0x08, 0x00, 0x45, 0, 0, 0, 0, 0, 0, 0, 1, 17, 0, 0,  // IPv4, TTL 1, UDP
                          0, 0, 0, 0, 0, 0, 0, 0,                              // addresses 0
                          0x88, 0x80, 0x88, 0xB7, 0, 0, 0, 0,                  // ports, length, checksum
                          0, 0,                                                // EDCL reserved
                      }));
  const uint32_t sequence = requests[0].sequence();
  // The sequence number sits from bit 18 up, the write flag in bit 17 and the byte count from bit
  // 7 up. For 5 bytes the part below the sequence is 0x20000 + 0x280 = 0x20280.
  const uint32_t control = (sequence << 18) | (1u << 17) | (5u << 7);
  // The control word and the address go out with the highest byte first, while the payload keeps
  // its order in memory.
  EXPECT_THAT(std::vector<uint8_t>(frame.begin() + 44, frame.end()),
              ElementsAre(control >> 24, (control >> 16) & 0xFF, (control >> 8) & 0xFF, control & 0xFF,  //
                          0x80, 0x10, 0x00, 0x04,                                                         //
                          0x11, 0x22, 0x33, 0x44, 0x55));
}

// ---- Splitting blocks into frames.

struct SplitCase {
  const char* what;
  bool write;
  uint32_t count;
  std::vector<uint32_t> pieces;  // byte count of each request, in order
};

// Runs one block transfer per case and compares the requests the board saw with the expected
// pieces.
class EdclSplit : public EdclLink, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(EdclSplit, BlockGoesOutInPiecesOfAtMost456BytesInAddressOrder) {
  const SplitCase& c = GetParam();
  const uint32_t address = 0x60001000;
  const std::vector<uint8_t> data = Pattern(c.count);
  OpenAndClear();
  // Filled with 0xEE so that bytes the read fails to store differ from the zeros of a fresh
  // buffer.
  std::vector<uint8_t> read(c.count, 0xEE);
  if (c.write) {
    link_.WriteBlock(address, data.data(), c.count);
    EXPECT_EQ(board_.Bytes(address, c.count), data);
  } else {
    // The board's memory is set in whole words. For 457 bytes the last round starts at 456 and
    // copies one byte, and the rest of that word stays 0.
    for (uint32_t i = 0; i < c.count; i += 4) {
      uint32_t word = 0;
      std::memcpy(&word, data.data() + i, std::min<uint32_t>(4, c.count - i));
      board_.SetWord(address + i, word);
    }
    link_.ReadBlock(address, read.data(), c.count);
    EXPECT_EQ(read, data) << "payload bytes arrive unchanged and in order";
  }
  const std::vector<EdclRequest> requests = board_.requests();
  ASSERT_EQ(requests.size(), c.pieces.size());
  uint32_t offset = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_EQ(requests[i].write(), c.write);
    EXPECT_EQ(requests[i].count(), c.pieces[i]);
    EXPECT_EQ(requests[i].address, address + offset);
    // A write carries its payload after the 52 header bytes; a read request is 52 bytes whatever
    // its count, as the data comes in the reply.
    EXPECT_EQ(requests[i].frame_length, 52u + (c.write ? c.pieces[i] : 0u));
    offset += c.pieces[i];
  }
}

// The sizes surround the limit of 456: exactly one full piece, one byte more, and two full pieces,
// where 912 must not be followed by an empty third. A block of 0 bytes sends no request at all.
INSTANTIATE_TEST_SUITE_P(Blocks, EdclSplit,
                         ::testing::Values(SplitCase{"ReadNothing", false, 0, {}},
                                           SplitCase{"WriteNothing", true, 0, {}},
                                           SplitCase{"WriteOneByte", true, 1, {1}},
                                           SplitCase{"ReadOneWord", false, 4, {4}},
                                           SplitCase{"Read456", false, 456, {456}},
                                           SplitCase{"Read457", false, 457, {456, 1}},
                                           SplitCase{"Write457", true, 457, {456, 1}},
                                           SplitCase{"Write912", true, 912, {456, 456}},
                                           SplitCase{"Read1000", false, 1000, {456, 456, 88}}),
                         tk::test::ByWhat());

// ---- Sequence numbers.

struct SequenceCase {
  const char* what;
  uint32_t board_expects;  // when the link opens
};

class EdclSequence : public EdclLink, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(EdclSequence, RequestsAfterOpenCarryTheNumberTheBoardExpectsModulo16384) {
  // Must be set before Open, because the synchronising exchange is what tells the link this
  // number.
  board_.ExpectSequence(GetParam().board_expects);
  Open();
  // The value is written, read back and written again, so both kinds of request have to advance
  // the same sequence.
  uint32_t word = 0x12345678;
  link_.WriteBlock(0x60000000, &word, 4);
  link_.ReadBlock(0x60000000, &word, 4);
  link_.WriteBlock(0x60000000, &word, 4);
  link_.ReadBlock(0x60000000, &word, 4);
  EXPECT_EQ(word, 0x12345678u);
  const std::vector<EdclRequest> requests = board_.requests();
  // One synchronising request and four transfers.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].sequence(), kSyncSequence);
  EXPECT_EQ(requests[0].address, 0u);
  EXPECT_EQ(requests[0].count(), 0u);
  EXPECT_FALSE(requests[0].write());
  EXPECT_EQ(requests[0].frame_length, 52u);
  // The synchronising request carried 0x3FFF: when the board expected just
  // that, it accepted it and expects the next number.
  const uint32_t first = GetParam().board_expects == kSyncSequence ? 0 : GetParam().board_expects;
  // Starting from 0x3FFD, the four transfers carry 0x3FFD, 0x3FFE, 0x3FFF and then 0.
  for (uint32_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].sequence(), (first + i - 1) % 16384) << "request " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Numbers, EdclSequence,
                         ::testing::Values(SequenceCase{"RefusedSyncCarriesZero", 0},
                                           SequenceCase{"RefusedSyncCarries0x1234", 0x1234},
                                           SequenceCase{"WrapsAfter0x3FFF", 0x3FFD},
                                           SequenceCase{"AcceptedSyncMeansNextNumber", kSyncSequence}),
                         tk::test::ByWhat());

TEST_F(EdclLink, SynchronisingReplyIsTakenEvenWhenRefused) {
  board_.ExpectSequence(0x0100);
  board_.Script({{ScriptedReply::kRefuse}});  // refusal on top of whatever the board says
  Open();
  uint32_t word = 0;
  link_.ReadBlock(0x60000000, &word, 4);
  // The read uses the number from the refused reply, 0x0100, which shows that a refusal does not
  // stop the synchronisation.
  EXPECT_EQ(board_.requests().back().sequence(), 0x0100u);
}

// ---- Replies that are refused, cut short, missing, or not for us.

struct ReplyCase {
  const char* what;
  ScriptedReply reply;
  // The exact exception text, compared as a whole with what ErrorOf returns.
  std::string error;  // "" for success
};

class EdclReply : public EdclLink, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(EdclReply, ReadOfEightBytes) {
  board_.SetWord(0x60000100, 0xCAFEF00D);
  board_.SetWord(0x60000104, 0x0BADBEEF);
  OpenAndClear();
  // Scripted after the open, so the reply meets the read; set earlier, it would be used up by the
  // synchronising request.
  board_.Script({GetParam().reply});
  uint32_t words[2] = {};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { link_.ReadBlock(0x60000100, words, 8); }), GetParam().error);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(link_.IsOpen()) << "a failed transfer leaves the link open";
  if (GetParam().error.empty()) {
    EXPECT_EQ(words[0], 0xCAFEF00Du);
    EXPECT_EQ(words[1], 0x0BADBEEFu);
  }
  // The check allows 100 ms less than the time-out, so small timer differences do not fail the
  // test.
  if (GetParam().reply.kind == ScriptedReply::kNone) {
    // The read time-out of the capture is 1000 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  }
}

// A complete reply to this read is 52 header bytes plus 8 data bytes, 60 in all. So 59 lacks one
// data byte, and 46 does not even cover the header.
INSTANTIATE_TEST_SUITE_P(
    Replies, EdclReply,
    ::testing::Values(ReplyCase{"Normal", {ScriptedReply::kNormal}, ""},
                      ReplyCase{"FramesOfOthersAreFilteredOut", {ScriptedReply::kDecoyFirst}, ""},
                      ReplyCase{"Refused", {ScriptedReply::kRefuse}, "WinEDCL: Invalid packet is received"},
                      ReplyCase{"OnePayloadByteShort", {ScriptedReply::kShort, 59}, "WinEDCL: Invalid packet is received"},
                      ReplyCase{"ShorterThanTheHeader", {ScriptedReply::kShort, 46}, "WinEDCL: Invalid packet is received"},
                      ReplyCase{"NoReply", {ScriptedReply::kNone}, "WinEDCL: Fail to receive packet"}),
    tk::test::ByWhat());

// A reply that comes after the host gave up on its request must not be taken
// as the answer to the next one: that would return another address's bytes
// as a success.
TEST_F(EdclLink, ALateReplyIsNotTakenForTheNextRequest) {
  // The two addresses hold different values, so a late reply taken for the second read would show
  // up as 0x11111111.
  board_.SetWord(0x60000200, 0x11111111);
  board_.SetWord(0x60000300, 0x22222222);
  OpenAndClear();
  board_.Script({{ScriptedReply::kLate}});
  uint32_t word = 0;
  // The first read has to fail by time-out, or there would be no leftover reply for the second one
  // to meet.
  EXPECT_EQ(ErrorOf([&] { link_.ReadBlock(0x60000200, &word, 4); }), "WinEDCL: Fail to receive packet");
  EXPECT_EQ(ErrorOf([&] { link_.ReadBlock(0x60000300, &word, 4); }), "");
  EXPECT_EQ(word, 0x22222222u);
}

TEST_F(EdclLink, WriteAcknowledgementShorterThanTheHeaderIsRefused) {
  OpenAndClear();
  // 50 bytes is less than the 52-byte header that an acknowledgement needs, even though it has no
  // data.
  board_.Script({{ScriptedReply::kShort, 50}});
  const uint32_t word = 1;
  EXPECT_EQ(ErrorOf([&] { link_.WriteBlock(0x60000000, &word, 4); }), "WinEDCL: Invalid packet is received");
}

TEST_F(EdclLink, SynchronisingReplyShorterThanTheHeaderFailsTheOpen) {
  board_.Script({{ScriptedReply::kShort, 47}});
  // Unlike a failed transfer, a failed synchronisation leaves the link closed.
  EXPECT_EQ(ErrorOf([&] { Open(); }), "WinEDCL: Invalid packet is received");
  EXPECT_FALSE(link_.IsOpen());
}

// ---- Opening and closing.

TEST_F(EdclLink, UnknownHostMacGivesNoInterfaceAndLeavesTheLinkClosed) {
  // No interface in the namespace has this MAC, so the open fails while looking for one, before
  // any frame is sent.
  const Mac stranger = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
  EXPECT_EQ(ErrorOf([&] { link_.Open(stranger.data(), kHostPortField, kBoardMac.data(), kBoardPortField); }),
            "WinEDCL: No interface");
  EXPECT_FALSE(link_.IsOpen());
  EXPECT_TRUE(board_.requests().empty());
}

TEST_F(EdclLink, NoAnswerToTheSynchronisationFailsTheOpen) {
  board_.Script({{ScriptedReply::kNone}});
  EXPECT_EQ(ErrorOf([&] { Open(); }), "WinEDCL: Fail to receive packet");
  EXPECT_FALSE(link_.IsOpen());
}

TEST_F(EdclLink, OpenTwiceClosesTheFirstCaptureAndSynchronisesAgain) {
  Open();
  // Counted with one capture open. If the second open kept the first handle, the count would grow.
  const int descriptors = OpenDescriptors();
  Open();
  EXPECT_EQ(OpenDescriptors(), descriptors) << "the first capture handle was closed";
  const std::vector<EdclRequest> requests = board_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].sequence(), kSyncSequence);
  uint32_t word = 0;
  // Completes without an exception only if the second capture and its new sequence number really
  // work.
  link_.ReadBlock(0x60000000, &word, 4);
}

TEST_F(EdclLink, ClosedLinkRefusesTransfersAndClosingAgainDoesNothing) {
  Open();
  link_.Close();
  link_.Close();
  EXPECT_FALSE(link_.IsOpen());
  uint32_t word = 0;
  // On a closed link the error comes from sending, not from waiting for a reply, so there is no
  // time-out to sit through.
  EXPECT_EQ(ErrorOf([&] { link_.ReadBlock(0x60000000, &word, 4); }), "WinEDCL: Fail to send packet");
  EXPECT_EQ(ErrorOf([&] { link_.ReadBlock(0x60000000, &word, 0); }), "") << "0 bytes send nothing";
  Open();  // again after Close
  link_.ReadBlock(0x60000000, &word, 4);
}

// ---- The reply filter.

struct FilterCase {
  const char* what;
  Mac board;
  uint16_t port_field;
  const char* text;
};

// Checks the filter text alone; it needs no link, no responder and no network.
class EdclFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(EdclFilter, TextNamesTheBoardMacAndTheHostPort) {
  // The second case below has every number at its full width and takes 73 characters and the null,
  // so 96 leaves room.
  char text[96];
  C_WinEDCL::BuildFilterText(GetParam().board.data(), GetParam().port_field, text);
  EXPECT_STREQ(text, GetParam().text);
}

// The first MAC byte is padded with a blank to two characters, which gives the double space before
// 2; the others are not padded. udp[2] and udp[3] are the destination port bytes as they lie in
// memory: 0x8088 is stored as 0x88, 0x80, so 136 and 128.
INSTANTIATE_TEST_SUITE_P(
    Texts, EdclFilter,
    ::testing::Values(FilterCase{"LeadingSingleDigit", {0x02, 0x00, 0x0A, 0x1B, 0x2C, 0x3D}, kHostPortField,
                                 "ether src  2:0:A:1B:2C:3D and ip proto 17 and udp[2]=136 and udp[3]=128"},
                      FilterCase{"TwoDigitsEverywhere", {0xEC, 0x17, 0x66, 0x3A, 0x7C, 0xFF}, kBoardPortField,
                                 "ether src EC:17:66:3A:7C:FF and ip proto 17 and udp[2]=136 and udp[3]=183"}),
    tk::test::ByWhat());

// TK40912_EDCL_WINDOW: a whole number from 1 to 16; anything else (and no
// value at all) keeps one request at a time.
TEST(EdclWindowSetting, OnlyAWholeNumberFromOneToSixteenSetsTheWindow) {
  struct Case {
    const char* text;
    unsigned window;
  };
  // A leading blank is accepted, but trailing text is not. 4294967304 is 2^32 + 8 and would pass
  // as 8 if it were cut to 32 bits before the range check.
  const Case cases[] = {{nullptr, 1}, {"1", 1}, {"8", 8}, {"16", 16}, {"0", 1}, {"17", 1}, {"-8", 1},
                        {"8x", 1},   {"", 1},   {" 8", 8}, {"4294967304", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
    EXPECT_EQ(C_WinEDCL::WindowFromText(c.text), c.window);
  }
}

}  // namespace
}  // namespace tk::test
