// The board side of remote calls (where requests go in the ring, when the
// board goes back to the ring start, how it waits for and copies a reply)
// together with the host's side: the real host I/O service loop, one pass at
// a time between the core's slices, over the core's memory in its word
// addresses, with a host whose input and environment the test chooses.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tk40912/rpc.h"
#include "case_name.h"
#include "host_io_loop.h"
#include "host_side.h"
#include "vx_rig.h"

namespace tk::vx_test {
namespace {

constexpr std::uint32_t kStatus = 0x1F000;    // status block in local memory
constexpr std::uint32_t kRing = 0xD0000;      // ring in cluster memory
constexpr std::uint32_t kReply = kRing + TK_RPC_RING_WORDS;
constexpr std::uint32_t kRequest = 0x100000;  // requests in cluster memory
constexpr std::uint32_t kDestination = 0x1000;

// r3 status block, r4 ring, r5 request, r6 reply destination.
constexpr std::uint32_t kRpc = VX_ENCODE_R(VX_OP_RPC, 3, 4, 5) | (6u << VX_D_SHIFT);

void StartCalls(Rig& rig, const std::vector<std::vector<std::uint32_t>>& requests) {
  std::vector<std::uint32_t> code;
  std::uint32_t at = kRequest;
  for (const auto& request : requests) {
    rig.Put(at, request);
    code.insert(code.end(), {VX_ENCODE_I(VX_OP_LDL, 5, 0, 0), at, kRpc});
    at += static_cast<std::uint32_t>(request.size());
  }
  code.push_back(Fin(1));
  rig.Start(code);
  rig.core.SetRegister(3, kStatus);
  rig.core.SetRegister(4, kRing);
  rig.core.SetRegister(6, kDestination);
}

// A program's request to service 1 of `words` ring words in all, the first
// argument `first` and the others numbered: (i << 8) | first, so that each
// prints `first` and the last argument is known.
std::vector<std::uint32_t> PutcharRequest(std::uint32_t words, char first) {
  std::vector<std::uint32_t> request{words - 2, TK_RPC_PUTCHAR};
  for (std::uint32_t i = 0; i + 2 < words; ++i) request.push_back((i << 8) | static_cast<unsigned char>(first));
  return request;
}

// The rig with the host's service loop over its memory.
class RemoteCall : public ::testing::Test {
 protected:
  RemoteCall()
      : host_memory_(rig_.memory, sim::cores::ViewOf(rig_.id), 1,
                     [this](std::uint32_t bus, std::uint32_t value) { rig_.memory.Write32(bus, value); }),
        loop_(host_memory_, tk::hostio::RingLayout{kStatus, kRing, 1},
              tk::hostio::ServiceStreams{&console_, &errors_, &host_}) {
    host_.console = &console_;
  }

  // One pass of the host's service; the message of the error that ended it, or "".
  std::string Serve() {
    try {
      loop_.Pass();
      return "";
    } catch (const tk::hostio::ServiceError& e) {
      return e.what();
    }
  }
  // A first program posts one request of `words` ring words (printing 'f')
  // and ends; the host serves it or not.
  void PostFiller(std::uint32_t words, bool serve) {
    StartCalls(rig_, {PutcharRequest(words, 'f')});
    ASSERT_EQ(rig_.core.RunSlice(1000).end, SliceEnd::Halted);
    if (serve) {
      ASSERT_EQ(Serve(), "");
    }
  }
  std::uint32_t Status(std::uint32_t word) { return rig_.Get(kStatus + word); }

  Rig rig_;
  test::ScriptedHost host_;
  std::ostringstream console_;
  std::ostringstream errors_;
  test::CoreViewMemory host_memory_;
  tk::hostio::HostIoLoop loop_;
};

TEST_F(RemoteCall, RequestsWithoutReplyAreQueuedInOrderWithoutWaiting) {
  StartCalls(rig_, {{1, TK_RPC_PUTCHAR, 'A'}, {0, TK_RPC_FLUSH}, {2, TK_RPC_CONSOLE, 'h', 'i'}});
  ASSERT_EQ(rig_.core.RunSlice(1000).end, SliceEnd::Halted) << "no call waited";
  EXPECT_EQ(Status(TK_RPC_POSTED), 3u);
  EXPECT_EQ(Status(TK_RPC_WRITE_POS), kRing + 9);
  const std::uint32_t expected[] = {1, TK_RPC_PUTCHAR, 'A', 0, TK_RPC_FLUSH, 2, TK_RPC_CONSOLE, 'h', 'i'};
  for (std::uint32_t i = 0; i < 9; ++i) EXPECT_EQ(rig_.Get(kRing + i), expected[i]) << "ring word " << i;
  ASSERT_EQ(Serve(), "");
  EXPECT_EQ(console_.str(), "A<flush>hi") << "carried out in order";
  EXPECT_EQ(Status(TK_RPC_PROCESSED), 3u);
  EXPECT_EQ(Status(TK_RPC_READ_POS), kRing + 9);
  EXPECT_EQ(errors_.str(), "");
}

TEST_F(RemoteCall, ReplyIsAwaitedAndCopied) {
  host_.environment["K"] = "ab";
  host_.input = "1";
  rig_.Put(kDestination + 4, 0x5E5E);  // past the first reply: must stay
  StartCalls(rig_, {{2, TK_RPC_GETENV, 'K', 0}, {0, TK_RPC_GETCHAR}});
  SliceResult r = rig_.core.RunSlice(1000);
  ASSERT_EQ(r.end, SliceEnd::Waiting);
  EXPECT_GE(r.pause, std::chrono::microseconds(100));
  ASSERT_EQ(rig_.core.RunSlice(1000).end, SliceEnd::Waiting) << "still no answer";
  EXPECT_EQ(Status(TK_RPC_POSTED), 1u) << "posted once, however often the board looks";

  ASSERT_EQ(Serve(), "");
  r = rig_.core.RunSlice(1000);
  ASSERT_EQ(r.end, SliceEnd::Waiting) << "the second call waits for its own reply";
  // The environment reply: result 0, then the value's characters and their end.
  EXPECT_EQ(rig_.Get(kDestination), 0u);
  EXPECT_EQ(rig_.Get(kDestination + 1), static_cast<std::uint32_t>('a'));
  EXPECT_EQ(rig_.Get(kDestination + 2), static_cast<std::uint32_t>('b'));
  EXPECT_EQ(rig_.Get(kDestination + 3), 0u);
  EXPECT_EQ(rig_.Get(kDestination + 4), 0x5E5Eu);

  ASSERT_EQ(Serve(), "");
  ASSERT_EQ(rig_.core.RunSlice(1000).end, SliceEnd::Halted);
  EXPECT_EQ(rig_.Get(kDestination), static_cast<std::uint32_t>('1'));
  EXPECT_EQ(rig_.Get(kDestination + 1), static_cast<std::uint32_t>('a')) << "a one-word reply copies one word";
  EXPECT_EQ(errors_.str(), "");
}

// The real service never writes a reply length beyond the reply block (it
// ends with an error instead), so a host that breaks the rule is played by
// hand on the status words.
TEST(VxRemoteCall, ReplyLengthIsCappedAtTheReplyBlock) {
  Rig rig;
  rig.Put(kDestination + TK_RPC_REPLY_WORDS, 0x5E5E);
  rig.Put(kReply + TK_RPC_REPLY_WORDS - 1, 0x1A57);
  rig.Put(kReply + TK_RPC_REPLY_WORDS, 0xBAD);
  StartCalls(rig, {{0, 2}});
  ASSERT_EQ(rig.core.RunSlice(1000).end, SliceEnd::Waiting);
  rig.Put(kStatus + TK_RPC_REPLY_LENGTH, 0x9000);
  rig.Put(kStatus + TK_RPC_PROCESSED, 1);
  ASSERT_EQ(rig.core.RunSlice(1000).end, SliceEnd::Halted);
  EXPECT_EQ(rig.Get(kDestination + TK_RPC_REPLY_WORDS - 1), 0x1A57u);
  EXPECT_EQ(rig.Get(kDestination + TK_RPC_REPLY_WORDS), 0x5E5Eu);
}

struct WrapCase {
  const char* what;
  std::uint32_t filler;     // ring words an earlier request took (0: none)
  bool served;              // whether the host carried it out before the call
  std::uint32_t length;     // L of a request to service 1
  std::uint32_t placed_at;
  std::uint32_t wrap_end;   // expected afterwards (0: untouched)
};

const WrapCase kWrapCases[] = {
    {"fresh status block starts at the ring", 0, false, 1, kRing, 0},
    {"fits exactly to the end", TK_RPC_RING_WORDS - 3, true, 1, kReply - 3, 0},
    {"one word too long goes back to the start", TK_RPC_RING_WORDS - 2, true, 1, kRing, kReply - 2},
    {"goes back only once the host caught up", TK_RPC_RING_WORDS - 2, false, 1, kRing, kReply - 2},
    {"largest request fills the ring", 0, false, TK_RPC_MAX_ARGUMENTS, kRing, 0},
};

class Wrap : public RemoteCall, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(Wrap, PlacesTheRequestAndTheHostReadsIt) {
  const WrapCase& c = GetParam();
  const std::uint32_t before = c.filler != 0 ? 1 : 0;  // requests posted before the call
  if (c.filler != 0) {
    ASSERT_NO_FATAL_FAILURE(PostFiller(c.filler, c.served));
  }
  StartCalls(rig_, {PutcharRequest(c.length + 2, 'r')});
  if (c.filler != 0 && !c.served) {
    ASSERT_EQ(rig_.core.RunSlice(1000).end, SliceEnd::Waiting);
    EXPECT_EQ(Status(TK_RPC_POSTED), before) << "nothing posted while waiting";
    EXPECT_EQ(Status(TK_RPC_WRITE_POS), kRing + c.filler);
    EXPECT_EQ(rig_.Get(kRing), c.filler - 2) << "the ring start is not overwritten before the host caught up";
    ASSERT_EQ(Serve(), "");
  }
  ASSERT_EQ(rig_.core.RunSlice(1000).end, SliceEnd::Halted);
  EXPECT_EQ(rig_.Get(c.placed_at), c.length);
  EXPECT_EQ(rig_.Get(c.placed_at + 1), TK_RPC_PUTCHAR);
  EXPECT_EQ(rig_.Get(c.placed_at + 1 + c.length), ((c.length - 1) << 8) | 'r') << "last argument";
  EXPECT_EQ(Status(TK_RPC_WRITE_POS), c.placed_at + c.length + 2);
  EXPECT_EQ(Status(TK_RPC_POSTED), before + 1);
  EXPECT_EQ(Status(TK_RPC_WRAP_END), c.wrap_end);

  ASSERT_EQ(Serve(), "");
  EXPECT_EQ(console_.str(), std::string(before, 'f') + "r");
  EXPECT_EQ(Status(TK_RPC_PROCESSED), before + 1);
  EXPECT_EQ(Status(TK_RPC_READ_POS), c.placed_at + c.length + 2);
}

INSTANTIATE_TEST_SUITE_P(Table, Wrap, ::testing::ValuesIn(kWrapCases), tk::test::ByWhat{});

TEST_F(RemoteCall, HostReadsAcrossTheWrap) {
  // The host has read up to near the end; the next request goes back to the start.
  ASSERT_NO_FATAL_FAILURE(PostFiller(TK_RPC_RING_WORDS - 2, true));
  StartCalls(rig_, {{1, TK_RPC_PUTCHAR, 'x'}, {1, TK_RPC_PUTCHAR, 'y'}});
  ASSERT_EQ(rig_.core.RunSlice(1000).end, SliceEnd::Halted);
  ASSERT_EQ(Serve(), "");
  EXPECT_EQ(console_.str(), "fxy");
  EXPECT_EQ(Status(TK_RPC_PROCESSED), 3u);
}

struct LengthCase {
  const char* what;
  std::uint32_t length;
};

class RefusedLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(RefusedLength, FaultsTheCoreAtTheRequest) {
  Rig rig;
  StartCalls(rig, {{GetParam().length, 3}});
  const SliceResult r = rig.core.RunSlice(1000);
  ASSERT_EQ(r.end, SliceEnd::Faulted);
  EXPECT_EQ(r.fault.pc, Rig::kCode + 2);
  EXPECT_EQ(r.fault.address, kRequest);
  EXPECT_EQ(r.fault.cause, "remote call request length out of range");
  EXPECT_EQ(rig.Get(kStatus + TK_RPC_POSTED), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedLength,
                         ::testing::Values(LengthCase{"negative", 0xFFFFFFFF},
                                           LengthCase{"one past the ring", TK_RPC_MAX_ARGUMENTS + 1}),
                         tk::test::ByWhat{});

TEST(VxRemoteCall, UnmappedStatusBlockFaults) {
  Rig rig;
  StartCalls(rig, {{0, 2}});
  rig.core.SetRegister(3, 0x30000);
  const SliceResult r = rig.core.RunSlice(1000);
  ASSERT_EQ(r.end, SliceEnd::Faulted);
  EXPECT_EQ(r.fault.address, 0x30000u + TK_RPC_WRITE_POS);
  EXPECT_EQ(r.fault.cause, "load from unmapped address");
}

}  // namespace
}  // namespace tk::vx_test
