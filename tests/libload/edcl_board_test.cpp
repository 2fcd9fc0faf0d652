// A board on the EDCL channel with real frames: the primitives' results,
// DeviceMutex around each transfer, opening through PL_GetBoardDesc, the
// reset with its reopening attempts and the init code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "board_responder.h"
#include "case_name.h"
#include "child_process.h"
#include "descriptors.h"
#include "device_contract.h"
#include "edcl_channel.h"
#include "platform/named_mutex.h"
#include "private_network.h"
#include "tk40912load.h"

namespace tk::test {
namespace {

// The same addresses that SetUp hands to PL_SetChannelEDCL, for tests that open the channel
// directly.
EdclEndpoints Endpoints() {
  EdclEndpoints endpoints;
  std::copy(kHostMac.begin(), kHostMac.end(), endpoints.host_mac);
  std::copy(kBoardMac.begin(), kBoardMac.end(), endpoints.board_mac);
  endpoints.host_port = kHostPortField;
  endpoints.board_port = kBoardPortField;
  return endpoints;
}

class EdclBoard : public ::testing::Test {
 protected:
  // The setting outlives a single test, and one test below replaces the host MAC, so it is set
  // again before each.
  void SetUp() override { PL_SetChannelEDCL(kHostMac.data(), kBoardMac.data()); }

  // A board descriptor whose channel records the pauses of its reopening
  // attempts instead of sleeping them.
  BoardDesc* BoardWithRecordedPauses() {
    // The callback holds this fixture's pointer, so the board must be closed before the fixture
    // goes away.
    auto channel = EdclChannel::Open(Endpoints(), [this](uint32_t milliseconds) {
      pauses_.push_back(milliseconds);
      // Lets a test change the network in the middle of a reset, between the reset write and the
      // reopening attempt.
      if (during_pause_) during_pause_();
    });
    if (!channel) return nullptr;
    return NewBoardDesc(0, std::move(channel));
  }

  // Built with the fixture, before SetUp, so the responder is already answering when a test opens
  // a link.
  BoardResponder board_;
  std::vector<uint32_t> pauses_;
  std::function<void()> during_pause_;
};

// Result codes of the channel primitives: 0 for success, 1 for a refusal or an unusable reply, 2
// for no reply.
struct ResultCase {
  const char* what;
  ScriptedReply reply;
  int result;
};

class EdclPrimitive : public EdclBoard, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(EdclPrimitive, ResultCodes) {
  board_.SetWord(0x60000010, 0xA1B2C3D4);
  auto channel = EdclChannel::Open(Endpoints());
  ASSERT_NE(channel, nullptr);
  // Scripted after Open, because opening sends a synchronising request that would otherwise use up
  // the reply.
  board_.Script({GetParam().reply});
  // A value the board does not hold, so a failed read that touched it would show.
  uint32_t value = 7;
  EXPECT_EQ(channel->ReadWord(0x60000010, value), GetParam().result);
  EXPECT_EQ(value, GetParam().result == 0 ? 0xA1B2C3D4u : 7u) << "a failed read leaves the value alone";
  // The block primitives share the word primitives' path; one write covers
  // them, on a link opened afresh (after a refusal the link takes the board's
  // number from the next reply, which would take the scripted reply here).
  channel = EdclChannel::Open(Endpoints());
  ASSERT_NE(channel, nullptr);
  board_.Script({GetParam().reply});
  const uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(channel->WriteBlock(0x60000030, block, sizeof block), GetParam().result);
}

// The 40-byte reply ends before the control word at offset 44, yet it counts as 1 and not as
// silence: something did arrive.
INSTANTIATE_TEST_SUITE_P(Replies, EdclPrimitive,
                         ::testing::Values(ResultCase{"Answered", {ScriptedReply::kNormal}, 0},
                                           ResultCase{"Refused", {ScriptedReply::kRefuse}, 1},
                                           ResultCase{"CutShort", {ScriptedReply::kShort, 40}, 1},
                                           ResultCase{"NotAnswered", {ScriptedReply::kNone}, 2}),
                         tk::test::ByWhat());

TEST_F(EdclBoard, WordsTravelInHostByteOrder) {
  auto channel = EdclChannel::Open(Endpoints());
  ASSERT_NE(channel, nullptr);
  ASSERT_EQ(channel->WriteWord(0x60000040, 0x11223344), 0);
  // Data bytes go out in memory order, low byte first on a little-endian host, although the header
  // words are big-endian.
  EXPECT_EQ(board_.Bytes(0x60000040, 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
}

TEST_F(EdclBoard, TransferWaitsForDeviceMutex) {
  auto channel = EdclChannel::Open(Endpoints());
  ASSERT_NE(channel, nullptr);
  // Removes the synchronising request, so a frame seen below can only come from the read.
  board_.ClearRequests();
  platform::NamedMutex mutex;
  ASSERT_TRUE(mutex.Open(kDeviceMutexName));
  ASSERT_NE(mutex.Wait(), platform::WaitResult::kFailed);
  // launch::async forces a second thread. A deferred call would not start until get(), and
  // wait_for would report deferred instead of timeout.
  auto transfer = std::async(std::launch::async, [&] {
    uint32_t value = 0;
    return channel->ReadWord(0x60000000, value);
  });
  EXPECT_EQ(transfer.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
  EXPECT_TRUE(board_.requests().empty()) << "no frame goes out while another holds the mutex";
  mutex.Release();
  // The wait is bounded so that a transfer still stuck after the release is reported here.
  ASSERT_EQ(transfer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(transfer.get(), 0);
}

TEST_F(EdclBoard, GetBoardDescOpensTheLinkAndMemoryExportsUseIt) {
  board_.SetWord(0x60001000, 0x5A5A1234);
  BoardDesc* board = nullptr;
  ASSERT_EQ(PL_GetBoardDesc(0, &board), PL_OK);
  ASSERT_EQ(board_.requests().size(), 1u) << "the synchronising request";
  CoreAddr central{-1, -1};
  AccessDesc* access = nullptr;
  ASSERT_EQ(PL_GetAccess(board, &central, &access), PL_OK);
  // Access -1/-1 maps local 0x1000 to 0x60001000, where the word was set. In the write below, the
  // third word lands at 0x60002000 + 2 * 4 = 0x60002008.
  uint32_t words[2] = {};
  EXPECT_EQ(PL_ReadMemBlock(access, words, 0x1000, 2), PL_OK);
  EXPECT_EQ(words[0], 0x5A5A1234u);
  const uint32_t written[3] = {1, 2, 3};
  EXPECT_EQ(PL_WriteMemBlock(access, written, 0x2000, 3), PL_OK);
  EXPECT_EQ(board_.Word(0x60002008), 3u);
  // An unanswered request, code 2 at the channel, reaches the caller as plain PL_ERROR.
  board_.Script({{ScriptedReply::kNone}});
  EXPECT_EQ(PL_ReadMemBlock(access, words, 0x1000, 1), PL_ERROR);
  EXPECT_EQ(PL_CloseAccess(access), PL_OK);
  EXPECT_EQ(PL_CloseBoardDesc(board), PL_OK);
}

TEST_F(EdclBoard, GetBoardDescFailsWithoutTheHostAdapter) {
  // No adapter has this MAC, so opening must fail before a single frame is sent.
  const Mac stranger = {0x02, 0x77, 0x77, 0x77, 0x77, 0x77};
  PL_SetChannelEDCL(stranger.data(), kBoardMac.data());
  BoardDesc* board = nullptr;
  EXPECT_EQ(PL_GetBoardDesc(0, &board), PL_ERROR);
  EXPECT_EQ(board, nullptr);
  EXPECT_TRUE(board_.requests().empty());
}

TEST_F(EdclBoard, GetBoardDescFailsWhenTheBoardDoesNotAnswer) {
  // This takes the synchronising request: a link that cannot learn the board's sequence number
  // does not open.
  board_.Script({{ScriptedReply::kNone}});
  BoardDesc* board = nullptr;
  EXPECT_EQ(PL_GetBoardDesc(0, &board), PL_ERROR);
  EXPECT_EQ(board, nullptr);
}

TEST_F(EdclBoard, InformationExportsAreNotSupported) {
  BoardDesc* board = BoardWithRecordedPauses();
  ASSERT_NE(board, nullptr);
  uint32_t major = 0, minor = 0, serial = 0, count = 9;
  EXPECT_EQ(PL_GetFirmwareVersion(board, &major, &minor), PL_NOT_SUPPORTED);
  EXPECT_EQ(PL_GetSerialNumber(board, &serial), PL_NOT_SUPPORTED);
  EXPECT_EQ(PL_GetBoardCount(&count), PL_NOT_SUPPORTED);
  // An unsupported call leaves its output alone, hence the start value 9.
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(board_.requests().size(), 1u) << "only the synchronisation";
  EXPECT_EQ(PL_CloseBoardDesc(board), PL_OK);
}

// ---- Reset.

TEST_F(EdclBoard, ResetAcceptsNoAnswerAndReopensUntilTheBoardAnswers) {
  BoardDesc* board = BoardWithRecordedPauses();
  ASSERT_NE(board, nullptr);
  // Drops the synchronisation from opening, so index 0 below is the reset write.
  board_.ClearRequests();
  // The resetting board answers neither the reset write nor the first
  // synchronisation.
  board_.Script({{ScriptedReply::kNone}, {ScriptedReply::kNone}});
  EXPECT_EQ(PL_ResetBoard(board), PL_OK);
  // One pause before each reopening attempt: the first attempt gets no answer, the second does.
  EXPECT_EQ(pauses_, (std::vector<uint32_t>{1000, 1000}));
  const std::vector<EdclRequest> requests = board_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[0].write());
  EXPECT_EQ(requests[0].address, 0x000CA014u);
  // 52 header bytes plus one 4-byte word. Its first byte is 2, the low byte of the reset value.
  EXPECT_EQ(requests[0].frame_length, 56u);
  EXPECT_EQ(requests[0].frame[52], 2);
  // 0x3FFF is the highest 14-bit number. The responder expects another one here, so it refuses and
  // its reply carries the number to go on with.
  EXPECT_EQ(requests[1].sequence(), 0x3FFFu);
  EXPECT_EQ(requests[2].sequence(), 0x3FFFu);
  // The reopened link works.
  CoreAddr central{-1, -1};
  AccessDesc* access = nullptr;
  ASSERT_EQ(PL_GetAccess(board, &central, &access), PL_OK);
  uint32_t word = 0;
  EXPECT_EQ(PL_ReadMemBlock(access, &word, 0, 1), PL_OK);
  EXPECT_EQ(PL_CloseAccess(access), PL_OK);
  EXPECT_EQ(PL_CloseBoardDesc(board), PL_OK);
}

TEST_F(EdclBoard, ResetFailsWhenTheResetWriteIsRefused) {
  BoardDesc* board = BoardWithRecordedPauses();
  ASSERT_NE(board, nullptr);
  // Silence is accepted after the reset write, since a resetting board may not answer; a refusal
  // means the board is still running and ends the reset.
  board_.Script({{ScriptedReply::kRefuse}});
  EXPECT_EQ(PL_ResetBoard(board), PL_ERROR);
  EXPECT_TRUE(pauses_.empty()) << "no reopening";
  EXPECT_EQ(PL_CloseBoardDesc(board), PL_OK);
}

TEST_F(EdclBoard, ResetStopsAtAReopeningErrorOtherThanNoAnswer) {
  BoardDesc* board = BoardWithRecordedPauses();
  ASSERT_NE(board, nullptr);
  // With the interface down, reopening fails for a reason other than a missing answer, and that
  // ends the attempts.
  during_pause_ = [] { RunIp(std::string("link set ") + kHostInterface + " down"); };
  // EXPECT and not ASSERT: the test has to reach the next line and bring the interface up again,
  // or later tests would have no link.
  EXPECT_EQ(PL_ResetBoard(board), PL_ERROR);
  ASSERT_TRUE(RunIp(std::string("link set ") + kHostInterface + " up"));
  // A second pause would mean another attempt was made.
  EXPECT_EQ(pauses_.size(), 1u);
  // The link stayed closed: transfers fail without a crash.
  CoreAddr central{-1, -1};
  AccessDesc* access = nullptr;
  ASSERT_EQ(PL_GetAccess(board, &central, &access), PL_OK);
  uint32_t word = 0;
  EXPECT_EQ(PL_ReadMemBlock(access, &word, 0, 1), PL_ERROR);
  EXPECT_EQ(PL_CloseAccess(access), PL_OK);
  EXPECT_EQ(PL_CloseBoardDesc(board), PL_OK);
}

// ---- Init code.

TEST_F(EdclBoard, InitCodeIsWrittenAtZeroAndStartedWithOneAt0x30000) {
  TempDir directory;
  // The image is looked up as bin/tk40912init.bin below the directory named by TK40912.
  ASSERT_EQ(::mkdir(directory.File("bin").c_str(), 0700), 0);
  std::string image(1000, '\0');
  // The pattern repeats after 256 bytes, which does not divide the 456-byte chunks. They start
  // with 1, 41 and 81, so swapped or repeated chunks would show in the stored image.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 1);
  WriteFile(directory.File("bin/tk40912init.bin"), image);
  ::unsetenv("RV20836");
  ::setenv("TK40912", directory.path().c_str(), 1);

  BoardDesc* board = BoardWithRecordedPauses();
  ASSERT_NE(board, nullptr);
  board_.ClearRequests();
  EXPECT_EQ(PL_LoadInitCode(board), PL_OK);
  ::unsetenv("TK40912");

  const std::vector<EdclRequest> requests = board_.requests();
  ASSERT_EQ(requests.size(), 4u);
  // 1000 bytes split into 456 + 456 + 88, each chunk starting where the last one ended. The start
  // word at 0x30000 comes last, once the whole image is in place.
  const uint32_t addresses[4] = {0, 456, 912, 0x30000};
  const uint32_t counts[4] = {456, 456, 88, 4};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(requests[i].write());
    EXPECT_EQ(requests[i].address, addresses[i]);
    EXPECT_EQ(requests[i].count(), counts[i]);
  }
  const std::vector<uint8_t> stored = board_.Bytes(0, image.size());
  EXPECT_EQ(std::string(stored.begin(), stored.end()), image);
  EXPECT_EQ(board_.Word(0x30000), 1u);
  EXPECT_EQ(PL_CloseBoardDesc(board), PL_OK);
}

}  // namespace
}  // namespace tk::test
