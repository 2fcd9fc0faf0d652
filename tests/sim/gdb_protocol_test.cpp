// gdb's requests answered for a real board's monitor (no program runs):
// malformed requests get an error reply and change nothing; the target
// description, registers and memory come as gdb reads them.
#include "debug/gdb_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug/board_debugger.h"
#include "debug/gdb_packet.h"
#include "debug/target_description.h"
#include "hw/board_bus.h"
#include "monitor/monitor.h"

namespace tk::sim::debug {
namespace {

// Builds the whole chain from an in-memory bus up to the protocol. Each member is made from ones
// declared above it, and members are built in the order of declaration, so moving one up would
// hand out a reference to something not yet built. A test writes requests at the protocol end and
// can check their effect at the other end, in memory_.
class GdbProtocolTest : public ::testing::Test {
 protected:
  GdbProtocolTest() : monitor_(bus_, decoder_, [](const std::string&) {}) {
    // No window is added before the decoder is frozen, so the bus here has the plain memory behind
    // it. The body runs after all members are built, which is why board_ can be connected here.
    decoder_.Freeze();
    board_.Connect(std::chrono::seconds(10));
  }
  std::string Reply(const std::string& packet) {
    const GdbProtocol::Answer answer = protocol_.Handle(packet);
    return answer.replies.empty() ? std::string("<none>") : answer.replies.back();
  }

  hw::BusMemory memory_;
  hw::WindowDecoder decoder_;
  hw::BoardBus bus_{memory_, decoder_};
  monitor::Monitor monitor_;
  BoardDebugger board_{monitor_, false, [] {}};
  GdbProtocol protocol_{board_};
};

struct MalformedCase {
  const char* what;
  const char* packet;
  const char* reply;
};

// The fixture is already a gtest Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class MalformedRequests : public GdbProtocolTest, public ::testing::WithParamInterface<MalformedCase> {};

// Besides the reply, `then` must stay Reply: a refused request may neither resume the cores nor
// close the connection.
TEST_P(MalformedRequests, GetAnErrorReply) {
  const MalformedCase& c = GetParam();
  const GdbProtocol::Answer answer = protocol_.Handle(c.packet);
  ASSERT_FALSE(answer.replies.empty());
  EXPECT_EQ(answer.replies.back(), c.reply);
  EXPECT_EQ(answer.then, GdbProtocol::Answer::Then::Reply);
}

// Numbers in packets are hex. The registers are 17 core words, 32 doubles and fpscr, 50 in all and
// numbered 0 to 0x31, so p32 is the first one past the end. Thread 63 is 99. The watch of 0x1001
// bytes is one byte over a page of 4096, and eight bytes from fffffffc would end at 0x100000004.
// The empty reply is for requests or point types that are unknown, E01 for known ones that are
// malformed or cannot be met, E00 for a document that does not exist.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedRequests,
    ::testing::Values(MalformedCase{"read_without_length", "m1000", "E01"},
                      MalformedCase{"read_of_no_hex", "mzz,4", "E01"},
                      MalformedCase{"read_with_empty_length", "m1000,", "E01"},
                      MalformedCase{"read_beyond_32_bits", "m100000000,4", "E01"},
                      MalformedCase{"read_where_the_core_has_nothing", "m50000000,4", "E01"},
                      MalformedCase{"write_without_data", "M1000,4", "E01"},
                      MalformedCase{"write_of_no_hex", "M1000,4:zzzzzzzz", "E01"},
                      MalformedCase{"write_shorter_than_said", "M1000,4:00", "E01"},
                      MalformedCase{"binary_write_longer_than_said", "X1000,1:ab", "E01"},
                      MalformedCase{"register_without_number", "p", "E01"},
                      MalformedCase{"register_past_the_last", "p32", "E01"},
                      MalformedCase{"register_write_without_value", "P0", "E01"},
                      MalformedCase{"register_write_of_the_wrong_size", "P0=00", "E01"},
                      MalformedCase{"registers_written_short", "G0000", "E01"},
                      MalformedCase{"breakpoint_without_address", "Z0", "E01"},
                      MalformedCase{"breakpoint_without_kind", "Z0,1000", "E01"},
                      MalformedCase{"watchpoint_of_no_length", "Z2,1000,0", "E01"},
                      MalformedCase{"removing_a_watchpoint_never_set", "z2,1000,4", "E01"},
                      MalformedCase{"unknown_point_type", "Z9,1000,4", ""},
                      MalformedCase{"thread_select_without_id", "Hg", "E01"},
                      MalformedCase{"thread_select_of_no_thread", "Hg63", "E01"},
                      MalformedCase{"thread_select_of_no_hex", "Hgzz", "E01"},
                      MalformedCase{"thread_select_of_unknown_kind", "Hx1", "E01"},
                      MalformedCase{"thread_alive_of_no_thread", "T63", "E01"},
                      MalformedCase{"feature_part_without_length", "qXfer:features:read:target.xml:0", "E01"},
                      MalformedCase{"feature_document_unknown", "qXfer:features:read:other.xml:0,10", "E00"},
                      MalformedCase{"monitor_command_of_no_hex", "qRcmd,zz", "E01"},
                      MalformedCase{"monitor_command_unknown", "qRcmd,6e6f6e65", "E01"},  // "none"
                      MalformedCase{"thread_info_of_no_thread", "qThreadExtraInfo,63", "E01"},
                      MalformedCase{"resume_action_unknown", "vCont;x", "E01"},
                      MalformedCase{"resume_of_a_malformed_thread", "vCont;s:zz", "E01"},
                      MalformedCase{"step_of_no_thread", "vCont;s:63", "E01"},
                      MalformedCase{"continue_of_no_thread", "vCont;c:63", "E01"},
                      MalformedCase{"step_of_no_thread_beside_a_continue", "vCont;s:2;c", "E01"},
                      MalformedCase{"continue_thread_select_of_no_thread", "Hc63", "E01"},
                      MalformedCase{"watch_of_all_memory", "Z2,0,ffffffff", "E01"},
                      MalformedCase{"watch_wider_than_a_page", "Z2,1000,1001", "E01"},
                      MalformedCase{"watch_past_the_end_of_the_address_space", "Z2,fffffffc,8", "E01"},
                      MalformedCase{"read_watch_of_all_memory", "Z3,0,ffffffff", "E01"},
                      MalformedCase{"access_watch_of_all_memory", "Z4,0,ffffffff", "E01"},
                      MalformedCase{"unknown_request", "Jfoo", ""}),
    [](const auto& info) { return info.param.what; });

TEST_F(GdbProtocolTest, TheTargetDescriptionReadInPartsIsTheWholeDocument) {
  std::string document;
  // The step equals the length asked for, 100 in hex. If a part came back shorter but marked 'm',
  // the next offset would skip bytes and the comparison with the whole document would fail.
  for (std::size_t offset = 0;; offset += 0x100) {
    char request[64];
    std::snprintf(request, sizeof request, "qXfer:features:read:target.xml:%zx,100", offset);
    const std::string part = Reply(request);
    ASSERT_FALSE(part.empty());
    // 'm' marks a part that more will follow and 'l' the last one; the mark is no part of the
    // document and is cut off below.
    ASSERT_TRUE(part[0] == 'm' || part[0] == 'l') << part;
    document += part.substr(1);
    if (part[0] == 'l') break;
    // Bounds the loop, should no part ever be marked as the last.
    ASSERT_LT(offset, 0x10000u);
  }
  EXPECT_EQ(document, TargetDescription(CoreKind::Arm));
  EXPECT_NE(document.find("org.gnu.gdb.arm.vfp"), std::string::npos);
}

TEST_F(GdbProtocolTest, AllRegistersOfACoreThatNeverRanReadZero) {
  // r0..r15 and cpsr, d0..d31, fpscr.
  const std::string all = Reply("g");
  // Two digits for each byte: 68 + 256 + 4 = 328 bytes make 656 digits.
  EXPECT_EQ(all.size(), 2u * (17 * 4 + 32 * 8 + 4));
  EXPECT_EQ(all.find_first_not_of('0'), std::string::npos);
  // 11 is hex for 17, the number after r0..r15 and cpsr (16).
  EXPECT_EQ(Reply("p11"), std::string(16, '0'));  // d0: 8 bytes
  EXPECT_EQ(Reply("p31"), std::string(8, '0'));   // fpscr
}

TEST_F(GdbProtocolTest, MemoryWrittenIsReadBackAndIsOnTheBus) {
  // The central core's local address 0x1000 and where it lies on the bus.
  const cores::CoreView view = monitor_.ViewOf({-1, -1});
  // Eight bytes from 0x1000 cover both writes below, so one region and one offset serve for the
  // check on the bus.
  const cores::Region* region = cores::FindRegion(view, 0x1000, 8);
  ASSERT_NE(region, nullptr);
  // M carries its data as hex digits in memory order: 78 goes to 0x1000 and 12 to 0x1003, which is
  // the little-endian word 0x12345678.
  EXPECT_EQ(Reply("M1000,4:78563412"), "OK");
  // X carries raw bytes, so these two characters are the data itself. They land right behind the
  // first write, and the read of six bytes below spans both.
  EXPECT_EQ(Reply(std::string("X1004,2:") + '\x34' + '\x12'), "OK");
  EXPECT_EQ(Reply("m1000,6"), "785634123412");
  // A local address becomes a bus address by its distance from the region's start, added to where
  // the region lies on the bus.
  EXPECT_EQ(memory_.Read32(region->bus + (0x1000 - region->begin)), 0x12345678u);
}

TEST_F(GdbProtocolTest, AWriteThatLeavesTheCoresMemoryWritesNothing) {
  // The first memory of the central core's map that a hole follows.
  const cores::CoreView view = monitor_.ViewOf({-1, -1});
  const cores::Region* region = nullptr;
  for (const cores::Region& candidate : view) {
    // The end is the first address behind the region. It is compared with the 32-bit limit first,
    // so that the cast in the lookup cannot cut it, and a lookup of one byte there that finds
    // nothing means a hole.
    if (candidate.kind == cores::RegionKind::Memory && candidate.end() < 0xFFFFFFFFu &&
        cores::FindRegion(view, static_cast<std::uint32_t>(candidate.end()), 1) == nullptr) {
      region = &candidate;
      break;
    }
  }
  ASSERT_NE(region, nullptr);
  const std::uint32_t end = static_cast<std::uint32_t>(region->end());
  char request[80];
  // Ten hex is 16 bytes. Starting at end - 8, the eight bytes of 11 would still fit and the eight
  // of 22 would fall into the hole.
  std::snprintf(request, sizeof request, "M%x,10:11111111111111112222222222222222", end - 8);
  EXPECT_EQ(Reply(request), "E01");
  std::snprintf(request, sizeof request, "m%x,8", end - 8);
  EXPECT_EQ(Reply(request), std::string(16, '0'));
  // Looks at the bus directly, so the result does not rest on the protocol's own read.
  EXPECT_EQ(memory_.Read32(region->bus + (end - 8 - region->begin)), 0u);
  // The same write inside the region lands whole.
  std::snprintf(request, sizeof request, "M%x,10:11111111111111112222222222222222", end - 16);
  // From end - 16 the last byte written is end - 1. The bytes of 22 fill end - 8 onward, so the
  // word at end - 4 is 0x22222222.
  EXPECT_EQ(Reply(request), "OK");
  EXPECT_EQ(memory_.Read32(region->bus + (end - 4 - region->begin)), 0x22222222u);
}

TEST_F(GdbProtocolTest, ARefusedThreadLeavesTheCurrentOneAndAWideWatchLeavesRoom) {
  EXPECT_EQ(Reply("vCont;s:63"), "E01");
  EXPECT_EQ(Reply("Hg63"), "E01");
  // Still thread 1, although both requests above named thread 99.
  EXPECT_EQ(Reply("qC"), "QC1");
  EXPECT_EQ(Reply("Z2,0,ffffffff"), "E01");
  EXPECT_EQ(Reply("Z2,a054,4"), "OK");
  EXPECT_EQ(Reply("z2,0,ffffffff"), "E01");  // never set
  EXPECT_EQ(Reply("z2,a054,4"), "OK");
  // As many watchpoints as the board keeps, then a refusal.
  for (std::size_t i = 0; i < BoardDebugger::kMostWatchpoints; ++i) {
    char request[32];
    std::snprintf(request, sizeof request, "Z2,%zx,4", 0x2000 + 4 * i);
    ASSERT_EQ(Reply(request), "OK") << i;
  }
  EXPECT_EQ(Reply("Z2,3000,4"), "E01");
}

TEST_F(GdbProtocolTest, PointsAreKeptAndRemovedAndResumingAsksTheBoard) {
  EXPECT_EQ(Reply("Z0,1000,4"), "OK");
  EXPECT_EQ(Reply("z0,1000,4"), "OK");
  EXPECT_EQ(Reply("Z2,2000,4"), "OK");
  EXPECT_EQ(Reply("z2,2000,4"), "OK");
  const GdbProtocol::Answer step = protocol_.Handle("vCont;s:1;c");
  EXPECT_EQ(step.then, GdbProtocol::Answer::Then::Resume);
  // The fields are the thread to step, the threads to run and whether the others run: thread 1
  // steps and the bare c lets the rest go on.
  EXPECT_EQ(step.resume, (ResumeRequest{1, {}, true}));
  const GdbProtocol::Answer detach = protocol_.Handle("D");
  EXPECT_EQ(detach.then, GdbProtocol::Answer::Then::Close);
}

// A command travels as hex behind qRcmd. Its text comes back as 'O' and hex in a reply of its own,
// with OK after it, hence two replies each time.
TEST_F(GdbProtocolTest, MonitorCommandsAnswerWithTheirText) {
  const GdbProtocol::Answer cores = protocol_.Handle("qRcmd," + ToHex("cores"));
  ASSERT_EQ(cores.replies.size(), 2u);
  EXPECT_EQ(cores.replies[0], "O" + ToHex("no core has had a program\n"));
  EXPECT_EQ(cores.replies[1], "OK");
  const GdbProtocol::Answer fault = protocol_.Handle("qRcmd," + ToHex("fault"));
  ASSERT_EQ(fault.replies.size(), 2u);
  EXPECT_EQ(fault.replies[0], "O" + ToHex("core -1.-1 (ARM): no fault recorded\n"));
  // A reset clears the status words the monitor keeps.
  memory_.Write32(tk_exchange_block_at(3) + TK_XB_STATUS, TK_STATUS_LOADED);
  // The status word was set by hand just before, since no program runs here to set it; the zero
  // read afterwards is then the work of the reset.
  const GdbProtocol::Answer reset = protocol_.Handle("qRcmd," + ToHex("reset"));
  ASSERT_EQ(reset.replies.size(), 2u);
  EXPECT_EQ(reset.replies[1], "OK");
  EXPECT_EQ(memory_.Read32(tk_exchange_block_at(3) + TK_XB_STATUS), 0u);
}

}  // namespace
}  // namespace tk::sim::debug
