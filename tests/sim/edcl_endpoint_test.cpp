// The board host's debug link through real frames: a raw-frame client on the
// host end of a veth pair talks to a real tk40912sim serving in a network
// namespace of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <cstdint>
#include <string>
#include <vector>

#include "tk40912/board_map.h"
#include "case_name.h"
#include "edcl_rig.h"
#include "eventually.h"

namespace tk::sim::edcl::test {
namespace {

using std::chrono::milliseconds;

// Long enough for a reply on an idle veth pair (tens of microseconds) many times over.
constexpr milliseconds kSilence{150};

std::vector<std::uint8_t> Pattern(std::size_t count, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

std::vector<std::uint8_t> Word(std::uint32_t value) {
  // Board memory holds words in the host's (little-endian) byte order.
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

class EdclEndpointTest : public ::testing::Test {
 protected:
  void StartHost(const std::vector<std::string>& options = {}) {
    std::string error;
    ASSERT_TRUE(rig_.Start(options, error)) << error;
  }

  // The synchronising request: the board refuses it and tells its expected number.
  std::uint32_t Synchronise() {
    const auto reply = rig_.Exchange(RequestFrame(kSyncSequence, false, 0, 0));
    EXPECT_TRUE(reply.has_value()) << "no answer to the synchronising request";
    if (!reply) return 0;
    EXPECT_TRUE(reply->Refused());
    EXPECT_EQ(reply->frame.size(), 52u);
    return reply->Sequence();
  }

  void ExpectAcknowledged(const std::optional<Reply>& reply, std::uint32_t sequence, std::size_t payload) {
    ASSERT_TRUE(reply.has_value()) << "no reply";
    EXPECT_FALSE(reply->Refused());
    EXPECT_EQ(reply->Sequence(), sequence);
    EXPECT_EQ(reply->frame.size(), 52 + payload);
  }

  std::vector<std::uint8_t> Read(std::uint32_t sequence, std::uint32_t address, std::uint32_t count) {
    const auto reply = rig_.Exchange(RequestFrame(sequence, false, count, address));
    ExpectAcknowledged(reply, sequence, count);
    return reply ? reply->Payload() : std::vector<std::uint8_t>{};
  }

  void Write(std::uint32_t sequence, std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    ExpectAcknowledged(rig_.Exchange(RequestFrame(sequence, true, static_cast<std::uint32_t>(bytes.size()), address,
                                                  bytes)),
                       sequence, 0);
  }

  EdclRig rig_;
};

TEST_F(EdclEndpointTest, AnUnexpectedNumberGetsARefusalCarryingTheExpectedOneAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  EXPECT_EQ(Synchronise(), 0u);
  // A write with the wrong number is refused and not carried out.
  const auto refused = rig_.Exchange(RequestFrame(7, true, 4, 0x1000, Word(0xDEADBEEF)));
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->Refused());
  EXPECT_EQ(refused->Sequence(), 0u);
  EXPECT_EQ(Read(0, 0x1000, 4), Word(0));
  // The expected number moved on by one; the one before is now refused.
  const auto stale = rig_.Exchange(RequestFrame(0, false, 4, 0x1000));
  ASSERT_TRUE(stale.has_value());
  EXPECT_TRUE(stale->Refused());
  EXPECT_EQ(stale->Sequence(), 1u);
  EXPECT_EQ(Read(1, 0x1000, 4), Word(0));
}

TEST_F(EdclEndpointTest, RepliesGoBackToTheSenderWithAddressesAndPortsSwapped) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  Synchronise();
  const auto reply = rig_.Exchange(RequestFrame(0, false, 8, 0x60060040));
  ASSERT_TRUE(reply.has_value());
  const auto request = RequestFrame(0, false, 8, 0x60060040);
  const auto& frame = reply->frame;
  EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 6, request.begin() + 6));       // to the host
  EXPECT_TRUE(std::equal(frame.begin() + 6, frame.begin() + 12, request.begin()));      // from the board
  EXPECT_TRUE(std::equal(frame.begin() + 34, frame.begin() + 36, request.begin() + 36));  // board port
  EXPECT_TRUE(std::equal(frame.begin() + 36, frame.begin() + 38, request.begin() + 34));  // host port
  EXPECT_TRUE(std::equal(frame.begin() + 48, frame.begin() + 52, request.begin() + 48));  // the address
  // The firmware version the board publishes: 1.4.
  std::vector<std::uint8_t> version = Word(1);
  const auto minor = Word(4);
  version.insert(version.end(), minor.begin(), minor.end());
  EXPECT_EQ(reply->Payload(), version);
}

// Requests sent back to back, more than the board takes in one go and with
// a frame that is no request among them: every request is carried out and
// answered, in the order sent.
TEST_F(EdclEndpointTest, RequestsSentBackToBackAreAllAnsweredInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  ASSERT_EQ(Synchronise(), 0u);
  constexpr std::uint32_t kRequests = 40;
  for (std::uint32_t i = 0; i < kRequests; ++i) {
    const auto request = RequestFrame(i, true, 4, 0x2000 + 4 * i, Word(0xA0000000 + i));
    ASSERT_TRUE(rig_.Send(request));
    if (i == 5) {
      ASSERT_TRUE(rig_.Send(std::vector<std::uint8_t>(request.begin(), request.begin() + 51)));
    }
  }
  for (std::uint32_t i = 0; i < kRequests; ++i) {
    const auto reply = rig_.Await(std::chrono::seconds(2));
    ASSERT_NO_FATAL_FAILURE(ExpectAcknowledged(reply, i, 0)) << "reply " << i;
  }
  EXPECT_FALSE(rig_.Await(kSilence).has_value()) << "one reply per request";
  for (std::uint32_t i = 0; i < kRequests; ++i) {
    EXPECT_EQ(Read(kRequests + i, 0x2000 + 4 * i, 4), Word(0xA0000000 + i)) << "word " << i;
  }
}

struct Block {
  const char* what;
  std::uint32_t address;
  std::uint32_t count;
};

void PrintTo(const Block& c, std::ostream* out) { *out << c.what; }

class EdclBlockTest : public EdclEndpointTest, public ::testing::WithParamInterface<Block> {};

TEST_P(EdclBlockTest, AWrittenBlockReadsBack) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  const std::uint32_t first = Synchronise();
  const auto bytes = Pattern(GetParam().count, static_cast<std::uint8_t>(GetParam().count));
  Write(first, GetParam().address, bytes);
  EXPECT_EQ(Read(first + 1, GetParam().address, GetParam().count), bytes);
}

INSTANTIATE_TEST_SUITE_P(Blocks, EdclBlockTest,
                         ::testing::Values(Block{"OneByte", 0x00001000, 1}, Block{"OddAddress", 0x60000003, 455},
                                           Block{"LargestPayload", 0x80000000, 456},
                                           Block{"EndOfTheBusSpace", 0xFFFFFE38, 456}),
                         tk::test::ByWhat());

struct OutOfRange {
  const char* what;
  bool write;
  std::uint32_t address;
  std::uint32_t count;
};

void PrintTo(const OutOfRange& c, std::ostream* out) { *out << c.what; }

class EdclRefusedRangeTest : public EdclEndpointTest, public ::testing::WithParamInterface<OutOfRange> {};

TEST_P(EdclRefusedRangeTest, IsRefusedAndTheExpectedNumberStays) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  const std::uint32_t expected = Synchronise();
  const auto& range = GetParam();
  const auto payload = range.write ? Pattern(range.count, 1) : std::vector<std::uint8_t>{};
  const auto reply = rig_.Exchange(RequestFrame(expected, range.write, range.count, range.address, payload));
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->Refused());
  EXPECT_EQ(reply->Sequence(), expected);
  EXPECT_EQ(reply->frame.size(), 52u);
  // Nothing was written where the range begins, and the same number is still expected.
  const std::uint32_t probe = range.address > 0xFFFFFFFCu ? 0xFFFFFFFCu : range.address;
  EXPECT_EQ(Read(expected, probe, 4), Word(0));
}

INSTANTIATE_TEST_SUITE_P(Ranges, EdclRefusedRangeTest,
                         ::testing::Values(OutOfRange{"ReadOf457Bytes", false, 0x1000, 457},
                                           OutOfRange{"WriteOf1023Bytes", true, 0x1000, 1023},
                                           OutOfRange{"ReadPastFourGiB", false, 0xFFFFFFFE, 4},
                                           OutOfRange{"WritePastFourGiB", true, 0xFFFFFE40, 456}),
                         tk::test::ByWhat());

TEST_F(EdclEndpointTest, TheResetRegisterResetsTheBoardAndTheNumbersStartAgain) {
  constexpr std::uint32_t kCentralStatus = TK_EXCHANGE_CENTRAL + TK_XB_STATUS;
  ASSERT_NO_FATAL_FAILURE(StartHost({"--ready-delay=1000", "--report"}));
  const std::uint32_t first = Synchronise();
  Write(first, kCentralStatus, Word(1));
  EXPECT_EQ(Read(first + 1, TK_READY_WORD, 4), Word(0xA5A5A5A5));

  // The board is gone before it can answer the write that resets it, and it
  // stays silent while it resets.
  EXPECT_FALSE(rig_.Exchange(RequestFrame(first + 2, true, 4, TK_RESET_REGISTER, Word(2)), kSilence).has_value());
  EXPECT_FALSE(rig_.Exchange(RequestFrame(0, false, 4, TK_READY_WORD), kSilence).has_value());

  // Afterwards it expects number 0 again, its status word was cleared and the
  // ready word is back.
  std::optional<Reply> reply;
  ASSERT_TRUE(tk::test::Eventually([&] {
    reply = rig_.Exchange(RequestFrame(kSyncSequence, false, 0, 0), milliseconds(50));
    return reply.has_value();
  })) << "the board did not answer again after its reset";
  EXPECT_TRUE(reply->Refused());
  EXPECT_EQ(reply->Sequence(), 0u);
  EXPECT_EQ(Read(0, kCentralStatus, 4), Word(0));
  EXPECT_EQ(Read(1, TK_READY_WORD, 4), Word(0xA5A5A5A5));

  EXPECT_EQ(rig_.StopHost(), 0);
  EXPECT_NE(rig_.HostErrors().find("tk40912pci00: resets 1,"), std::string::npos) << rig_.HostErrors();
}

struct LostOrRefused {
  const char* what;
  const char* option;
  bool refused;  // else lost
};

void PrintTo(const LostOrRefused& c, std::ostream* out) { *out << c.what; }

class EdclFaultTest : public EdclEndpointTest, public ::testing::WithParamInterface<LostOrRefused> {};

TEST_P(EdclFaultTest, EverySecondRequestIsNotCarriedOut) {
  ASSERT_NO_FATAL_FAILURE(StartHost({GetParam().option}));
  const std::uint32_t first = Synchronise();  // request 1 goes through
  const auto second = rig_.Exchange(RequestFrame(first, true, 4, 0x2000, Word(0x1234)), kSilence);
  if (GetParam().refused) {
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->Refused());
    EXPECT_EQ(second->Sequence(), first);
  } else {
    EXPECT_FALSE(second.has_value());
  }
  // Request 3 carries the same number and is served: request 2 did nothing.
  EXPECT_EQ(Read(first, 0x2000, 4), Word(0));
  // Request 4 meets the switch again.
  const auto fourth = rig_.Exchange(RequestFrame(first + 1, false, 4, 0x2000), kSilence);
  EXPECT_EQ(fourth.has_value(), GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(Switches, EdclFaultTest,
                         ::testing::Values(LostOrRefused{"Dropped", "--edcl-drop=2", false},
                                           LostOrRefused{"Refused", "--edcl-refuse=2", true}),
                         tk::test::ByWhat());

TEST_F(EdclEndpointTest, ALateBoardAnswersAfterTheDelay) {
  ASSERT_NO_FATAL_FAILURE(StartHost({"--edcl-delay-ms=200"}));
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_FALSE(rig_.Exchange(RequestFrame(kSyncSequence, false, 0, 0), milliseconds(100)).has_value());
  const auto reply = rig_.Await(std::chrono::seconds(2));
  ASSERT_TRUE(reply.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - sent, milliseconds(200));
  EXPECT_EQ(reply->Sequence(), 0u);
}

TEST_F(EdclEndpointTest, MalformedFramesAreIgnoredAndServingGoesOn) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  const std::uint32_t expected = Synchronise();
  const auto valid = RequestFrame(expected, true, 4, 0x3000, Word(0xAAAAAAAA));
  std::vector<std::vector<std::uint8_t>> malformed;
  malformed.emplace_back(valid.begin(), valid.begin() + 51);        // shorter than the header
  malformed.emplace_back(valid.begin(), valid.begin() + 55);        // payload shorter than its count
  auto frame = valid;
  frame[5] ^= 1;                                                    // another MAC address
  malformed.push_back(frame);
  frame = valid;
  std::fill(frame.begin(), frame.begin() + 6, 0xFF);                // broadcast
  malformed.push_back(frame);
  frame = valid;
  frame[12] = 0x86;                                                 // not IPv4
  frame[13] = 0xDD;
  malformed.push_back(frame);
  frame = valid;
  frame[23] = 6;                                                    // not UDP
  malformed.push_back(frame);
  frame = valid;
  frame[14] = 0x46;                                                 // IP options: another layout
  malformed.push_back(frame);
  for (const auto& bad : malformed) ASSERT_TRUE(rig_.Send(bad));

  // The first reply is the one to this request: none of the frames above was
  // answered or carried out.
  const auto reply = rig_.Exchange(RequestFrame(expected, false, 4, 0x3000));
  ASSERT_TRUE(reply.has_value());
  ExpectAcknowledged(reply, expected, 4);
  EXPECT_EQ(reply->Payload(), Word(0));
  EXPECT_FALSE(rig_.Await(kSilence).has_value());
}

}  // namespace
}  // namespace tk::sim::edcl::test
