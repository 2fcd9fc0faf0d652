// The board side of remote calls: where requests go in the ring, when the
// board goes back to the ring start, how it waits for and copies a reply.
// The test plays the host between slices, by the host's rules: it reads what
// was posted, carries it out, writes the reply block and then its counts.
#include <gtest/gtest.h>

#include "tk40912/rpc.h"
#include "case_name.h"
#include "vx_rig.h"

namespace tk::vx_test {
namespace {

constexpr std::uint32_t kStatus = 0x1F000;    // status block in local memory
constexpr std::uint32_t kRing = 0xD0000;      // ring in cluster memory
constexpr std::uint32_t kReply = kRing + TK_RPC_RING_WORDS;
constexpr std::uint32_t kRequest = 0x100000;  // requests in cluster memory
constexpr std::uint32_t kDestination = 0x1000;

struct Request {
  std::uint32_t service;
  std::vector<std::uint32_t> args;
  friend bool operator==(const Request&, const Request&) = default;
};

// The host: one pass over the status block.
class FakeHost {
 public:
  explicit FakeHost(Rig& rig) : rig_(rig) {}

  // Replies to service s: `reply(s, args)`; an empty reply leaves word 6.
  std::vector<Request> Serve(const std::vector<std::uint32_t>& reply = {}) {
    std::vector<Request> done;
    const std::uint32_t posted = rig_.Get(kStatus + TK_RPC_POSTED);
    if (posted == processed_) return done;
    const std::uint32_t write_pos = rig_.Get(kStatus + TK_RPC_WRITE_POS);
    std::vector<std::uint32_t> words;
    if (static_cast<std::int32_t>(write_pos) < static_cast<std::int32_t>(read_pos_)) {
      const std::uint32_t wrap_end = rig_.Get(kStatus + TK_RPC_WRAP_END);
      for (std::uint32_t a = read_pos_; a < wrap_end; ++a) words.push_back(rig_.Get(a));
      read_pos_ = kRing;
    }
    for (std::uint32_t a = read_pos_; a < write_pos; ++a) words.push_back(rig_.Get(a));
    read_pos_ = write_pos;
    std::size_t at = 0;
    while (processed_ != posted && at + 2 <= words.size()) {
      const std::uint32_t length = words[at];
      Request r{words[at + 1], {}};
      for (std::uint32_t i = 0; i < length && at + 2 + i < words.size(); ++i) r.args.push_back(words[at + 2 + i]);
      done.push_back(r);
      at += length + 2;
      ++processed_;
    }
    if (!reply.empty()) {
      rig_.Put(kReply, reply);
      rig_.Put(kStatus + TK_RPC_REPLY_LENGTH, static_cast<std::uint32_t>(reply.size()));
    }
    rig_.Put(kStatus + TK_RPC_READ_POS, read_pos_);
    rig_.Put(kStatus + TK_RPC_PROCESSED, processed_);
    return done;
  }

  std::uint32_t processed_ = 0;
  std::uint32_t read_pos_ = kRing;

 private:
  Rig& rig_;
};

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

TEST(VxRemoteCall, RequestsWithoutReplyAreQueuedInOrderWithoutWaiting) {
  Rig rig;
  StartCalls(rig, {{1, TK_RPC_PUTCHAR, 'A'}, {0, TK_RPC_FLUSH}, {2, TK_RPC_CONSOLE, 'h', 'i'}});
  ASSERT_EQ(rig.core.RunSlice(1000).end, SliceEnd::Halted) << "no call waited";
  EXPECT_EQ(rig.Get(kStatus + TK_RPC_POSTED), 3u);
  EXPECT_EQ(rig.Get(kStatus + TK_RPC_WRITE_POS), kRing + 9);
  for (std::uint32_t i = 0; i < 9; ++i) {
    const std::uint32_t expected[] = {1, TK_RPC_PUTCHAR, 'A', 0, TK_RPC_FLUSH, 2, TK_RPC_CONSOLE, 'h', 'i'};
    EXPECT_EQ(rig.Get(kRing + i), expected[i]) << "ring word " << i;
  }
  FakeHost host(rig);
  EXPECT_EQ(host.Serve(), (std::vector<Request>{{TK_RPC_PUTCHAR, {'A'}}, {TK_RPC_FLUSH, {}},
                                                {TK_RPC_CONSOLE, {'h', 'i'}}}));
}

TEST(VxRemoteCall, ReplyIsAwaitedAndCopied) {
  Rig rig;
  rig.Put(kDestination + 3, 0x5E5E);  // past the reply: must stay
  StartCalls(rig, {{1, 3, 0x41}, {0, 2}});
  SliceResult r = rig.core.RunSlice(1000);
  ASSERT_EQ(r.end, SliceEnd::Waiting);
  EXPECT_GE(r.pause, std::chrono::microseconds(100));
  ASSERT_EQ(rig.core.RunSlice(1000).end, SliceEnd::Waiting) << "still no answer";
  EXPECT_EQ(rig.Get(kStatus + TK_RPC_POSTED), 1u) << "posted once, however often the board looks";

  FakeHost host(rig);
  EXPECT_EQ(host.Serve({0xAAA, 0xBBB, 0xCCC}), (std::vector<Request>{{3, {0x41}}}));
  r = rig.core.RunSlice(1000);
  ASSERT_EQ(r.end, SliceEnd::Waiting) << "the second call waits for its own reply";
  EXPECT_EQ(rig.Get(kDestination), 0xAAAu);
  EXPECT_EQ(rig.Get(kDestination + 1), 0xBBBu);
  EXPECT_EQ(rig.Get(kDestination + 2), 0xCCCu);
  EXPECT_EQ(rig.Get(kDestination + 3), 0x5E5Eu);

  EXPECT_EQ(host.Serve({0x31}), (std::vector<Request>{{2, {}}}));
  ASSERT_EQ(rig.core.RunSlice(1000).end, SliceEnd::Halted);
  EXPECT_EQ(rig.Get(kDestination), 0x31u);
  EXPECT_EQ(rig.Get(kDestination + 1), 0xBBBu) << "a one-word reply copies one word";
}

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
  std::uint32_t write_pos;  // before the call
  std::uint32_t posted;     // before the call; the host has processed 5
  std::uint32_t length;     // L of a request to service 1
  bool waits;               // for the host before it can go back to the start
  std::uint32_t placed_at;
  std::uint32_t wrap_end;   // expected afterwards (0: untouched)
};

const WrapCase kWrapCases[] = {
    {"fresh status block starts at the ring", 0, 5, 1, false, kRing, 0},
    {"fits exactly to the end", kReply - 3, 5, 1, false, kReply - 3, 0},
    {"one word too long goes back to the start", kReply - 2, 5, 1, false, kRing, kReply - 2},
    {"goes back only once the host caught up", kReply - 2, 6, 1, true, kRing, kReply - 2},
    {"largest request fills the ring", 0, 5, TK_RPC_MAX_ARGUMENTS, false, kRing, 0},
};

class Wrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(Wrap, PlacesTheRequest) {
  const WrapCase& c = GetParam();
  Rig rig;
  rig.Put(kStatus + TK_RPC_WRITE_POS, c.write_pos);
  rig.Put(kStatus + TK_RPC_POSTED, c.posted);
  rig.Put(kStatus + TK_RPC_PROCESSED, 5);
  std::vector<std::uint32_t> request{c.length, TK_RPC_PUTCHAR};
  for (std::uint32_t i = 0; i < c.length; ++i) request.push_back(0x100 + i);
  StartCalls(rig, {request});
  if (c.waits) {
    ASSERT_EQ(rig.core.RunSlice(1000).end, SliceEnd::Waiting);
    EXPECT_EQ(rig.Get(kStatus + TK_RPC_POSTED), c.posted) << "nothing posted while waiting";
    EXPECT_EQ(rig.Get(kStatus + TK_RPC_WRITE_POS), c.write_pos);
    EXPECT_EQ(rig.Get(kRing), 0u) << "the ring start is not overwritten before the host caught up";
    rig.Put(kStatus + TK_RPC_PROCESSED, c.posted);
  }
  ASSERT_EQ(rig.core.RunSlice(1000).end, SliceEnd::Halted);
  EXPECT_EQ(rig.Get(c.placed_at), c.length);
  EXPECT_EQ(rig.Get(c.placed_at + 1), TK_RPC_PUTCHAR);
  EXPECT_EQ(rig.Get(c.placed_at + 1 + c.length), 0x100 + c.length - 1) << "last argument";
  EXPECT_EQ(rig.Get(kStatus + TK_RPC_WRITE_POS), c.placed_at + c.length + 2);
  EXPECT_EQ(rig.Get(kStatus + TK_RPC_POSTED), c.posted + 1);
  EXPECT_EQ(rig.Get(kStatus + TK_RPC_WRAP_END), c.wrap_end);
}

INSTANTIATE_TEST_SUITE_P(Table, Wrap, ::testing::ValuesIn(kWrapCases), tk::test::ByWhat{});

TEST(VxRemoteCall, HostReadsAcrossTheWrap) {
  Rig rig;
  FakeHost host(rig);
  // The host has read up to near the end; the next request wraps.
  host.processed_ = 5;
  host.read_pos_ = kReply - 2;
  rig.Put(kStatus + TK_RPC_WRITE_POS, kReply - 2);
  rig.Put(kStatus + TK_RPC_POSTED, 5);
  rig.Put(kStatus + TK_RPC_PROCESSED, 5);
  StartCalls(rig, {{1, TK_RPC_PUTCHAR, 'x'}, {1, TK_RPC_PUTCHAR, 'y'}});
  ASSERT_EQ(rig.core.RunSlice(1000).end, SliceEnd::Halted);
  EXPECT_EQ(host.Serve(), (std::vector<Request>{{TK_RPC_PUTCHAR, {'x'}}, {TK_RPC_PUTCHAR, {'y'}}}));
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
