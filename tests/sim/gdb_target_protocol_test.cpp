// The protocol alone, through its target interface with no board behind
// it: requests parse into what they ask, resumes become the threads that
// go on, stops and refusals are encoded as gdb reads them. The target here
// keeps threads, memory and points in plain containers and records what it
// was asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "debug/debug_target.h"
#include "debug/gdb_packet.h"
#include "debug/gdb_protocol.h"
#include "debug/gdb_request.h"

namespace tk::sim::debug {
namespace {

// A log in `calls` is what tests check, but it holds only register writes, memory reads and
// writes, and resets. Questions about threads, register reads and points leave no entry, so an
// empty log does not mean that no method was called.
class TableTarget final : public DebugTarget {
 public:
  // The numbers have a gap, so that a thread such as 2 is missing though it lies between two that
  // exist.
  std::vector<unsigned> threads = {1, 7, 8};
  std::map<std::uint32_t, std::uint8_t> memory;  // thread 1's bytes; others read nothing
  std::vector<std::uint32_t> breakpoints;
  std::vector<std::string> calls;

  CoreKind Kind() const override { return CoreKind::Arm; }
  std::vector<unsigned> Threads() const override { return threads; }
  bool HasThread(unsigned thread) const override {
    return std::find(threads.begin(), threads.end(), thread) != threads.end();
  }
  std::string ThreadName(unsigned thread) const override { return "core " + std::to_string(thread); }
  // The 82 words are r0..r15 and cpsr (17), d0..d31 at two words each (64) and fpscr (1). Only the
  // pc is set, and it depends on the thread: 0x807 in a reply proves that thread 7 was read.
  std::optional<std::vector<std::uint32_t>> Registers(unsigned thread) override {
    if (!HasThread(thread)) return std::nullopt;
    std::vector<std::uint32_t> words(82, 0);
    words[15] = 0x800 + thread;  // pc
    return words;
  }
  // Only logged: the value is not stored, and Registers gives the same words afterwards.
  bool WriteRegister(unsigned thread, unsigned word, std::uint32_t value) override {
    calls.push_back("reg " + std::to_string(thread) + " " + std::to_string(word) + "=" + std::to_string(value));
    return true;
  }
  // Reads up to the first address not held and returns what it has, so four bytes asked at 0x10
  // with only 0x10 and 0x11 held give two. The same map answers for every thread; the number goes
  // into the log alone.
  std::vector<std::uint8_t> ReadMemory(unsigned thread, std::uint32_t address, std::uint32_t length) override {
    calls.push_back("read " + std::to_string(thread));
    std::vector<std::uint8_t> bytes;
    // The count is checked before the index, because operator[] on a map would add the missing
    // address as a zero byte.
    for (std::uint32_t i = 0; i < length && memory.count(address + i) != 0; ++i) bytes.push_back(memory[address + i]);
    return bytes;
  }
  bool WriteMemory(unsigned thread, std::uint32_t address, const std::vector<std::uint8_t>& bytes) override {
    calls.push_back("write " + std::to_string(thread));
    for (std::size_t i = 0; i < bytes.size(); ++i) memory[address + static_cast<std::uint32_t>(i)] = bytes[i];
    return true;
  }
  bool AddBreakpoint(const cores::CodeBreakpoint& point) override {
    breakpoints.push_back(point.address);
    return true;
  }
  // Removes every entry with this address and answers true even if there was none.
  bool RemoveBreakpoint(std::uint32_t address) override {
    std::erase(breakpoints, address);
    return true;
  }
  bool AddWatchpoint(const cores::DataWatchpoint&) override { return true; }
  bool RemoveWatchpoint(const cores::DataWatchpoint&) override { return true; }
  std::string CoresReport() const override { return "three cores\n"; }
  std::string FaultReport(unsigned thread) const override { return "no fault of " + std::to_string(thread) + "\n"; }
  void ResetBoard() override { calls.push_back("reset"); }
};

// target_ is declared before protocol_, which is built from it. Tests set the target's threads and
// memory directly and read back its log.
class GdbTargetProtocolTest : public ::testing::Test {
 protected:
  std::string Reply(const std::string& packet) {
    const GdbProtocol::Answer answer = protocol_.Handle(packet);
    return answer.replies.empty() ? std::string("<none>") : answer.replies.back();
  }
  TableTarget target_;
  GdbProtocol protocol_{target_};
};

// A resume request and the threads it lets go on; the current thread (for
// s and the actions without a thread) is 7, chosen by Hc.
struct ResumeCase {
  const char* what;
  const char* packet;
  // Step is the one thread to step, with 0 for none; run lists threads that go on by name; others
  // tells whether all the rest run too.
  ResumeRequest resume;
};

class ResumeRequests : public GdbTargetProtocolTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeRequests, LetTheseThreadsGoOn) {
  // Makes 7 the current thread, so that a step without a thread gives 7 and not the thread the
  // protocol starts with.
  ASSERT_EQ(Reply("Hc7"), "OK");
  const GdbProtocol::Answer answer = protocol_.Handle(GetParam().packet);
  // The message looks for a first reply only if there is one, since a resume may come with none.
  ASSERT_EQ(answer.then, GdbProtocol::Answer::Then::Resume) << (answer.replies.empty() ? "" : answer.replies[0]);
  EXPECT_EQ(answer.resume.step, GetParam().resume.step);
  EXPECT_EQ(answer.resume.run, GetParam().resume.run);
  EXPECT_EQ(answer.resume.others, GetParam().resume.others);
}

// A signal is accepted and dropped: C05 gives the same as c. With "vCont;s:8;c:8;c:1" thread 8
// takes its first action, the step, its second is passed over, and thread 1 runs. Without an
// action that covers the rest, the others wait.
INSTANTIATE_TEST_SUITE_P(
    Table, ResumeRequests,
    ::testing::Values(ResumeCase{"continue_all", "c", {0, {}, true}},
                      ResumeCase{"step_the_current_one", "s", {7, {}, false}},
                      ResumeCase{"continue_all_with_a_signal", "C05", {0, {}, true}},
                      ResumeCase{"step_one_while_the_others_wait", "vCont;s:8", {8, {}, false}},
                      ResumeCase{"step_one_while_the_others_run", "vCont;s:8;c", {8, {}, true}},
                      ResumeCase{"continue_only_one", "vCont;c:1", {0, {1}, false}},
                      ResumeCase{"the_leftmost_action_of_a_thread_wins", "vCont;s:8;c:8;c:1", {8, {1}, false}},
                      ResumeCase{"step_without_a_thread_is_the_current_one", "vCont;s", {7, {}, false}},
                      ResumeCase{"continue_every_thread_named_all", "vCont;c:-1", {0, {}, true}}),
    [](const auto& info) { return info.param.what; });

// Requests refused at once, and the reason: the target is never asked.
struct RefusalCase {
  const char* what;
  const char* packet;
  const char* reply;
};

class Refusals : public GdbTargetProtocolTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, AreAnsweredWithoutAskingTheTarget) {
  const GdbProtocol::Answer answer = protocol_.Handle(GetParam().packet);
  ASSERT_FALSE(answer.replies.empty());
  EXPECT_EQ(answer.replies.back(), GetParam().reply);
  EXPECT_EQ(answer.then, GdbProtocol::Answer::Then::Reply);
  // The message is built only when the expectation fails, so front() is never called on an empty
  // log.
  EXPECT_TRUE(target_.calls.empty()) << target_.calls.front();
}

// A list of actions is judged as a whole: in "vCont;c:1;c:63" thread 1 exists, but thread 99 does
// not and nothing resumes. M10,1:0000 brings two bytes where one was announced.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(RefusalCase{"step_of_a_thread_not_there", "vCont;s:2", "E01"},
                      RefusalCase{"continue_of_a_thread_not_there_after_a_good_one", "vCont;c:1;c:63", "E01"},
                      RefusalCase{"registers_of_a_thread_not_there", "Hg2", "E01"},
                      RefusalCase{"an_action_with_junk", "vCont;cx", "E01"},
                      RefusalCase{"a_step_with_a_signal_of_no_hex", "vCont;Szz", "E01"},
                      RefusalCase{"no_action", "vCont;", "E01"},
                      RefusalCase{"a_write_longer_than_its_length", "M10,1:0000", "E01"},
                      RefusalCase{"a_transfer_without_a_part", "qXfer:threads:read::", "E01"},
                      RefusalCase{"non_stop_mode", "QNonStop:1", "E01"},
                      RefusalCase{"a_document_not_there", "qXfer:features:read:other.xml:0,10", "E00"},
                      RefusalCase{"an_unknown_verbose_request", "vMustReplyEmpty", ""}),
    [](const auto& info) { return info.param.what; });

TEST_F(GdbTargetProtocolTest, StopsAreEncodedAndTheStoppedThreadBecomesTheCurrentOne) {
  // The fields are the thread, the reason and a flag; with the flag set, as further down, the
  // reply is W00, which tells gdb that the program has exited.
  StopEvent breakpoint{8, {}, false};
  breakpoint.reason.kind = monitor::HoldReason::Kind::Stopped;
  breakpoint.reason.stop.kind = cores::DebugStop::Kind::Breakpoint;
  // The number after T is a signal: 05 is gdb's trap, and 02 below its interrupt.
  EXPECT_EQ(protocol_.StopReply(breakpoint), "T05thread:8;");
  // Encoding the stop also moved the current thread to 8; no H request was sent. The ? request
  // then repeats the stop.
  EXPECT_EQ(Reply("qC"), "QC8");
  EXPECT_EQ(Reply("?"), "T05thread:8;");
  // The copy keeps the reason's kind, so only the thread and the stop itself have to change.
  StopEvent watch = breakpoint;
  watch.thread = 7;
  watch.reason.stop = {cores::DebugStop::Kind::Watchpoint, 0xa054, cores::WatchKind::Read};
  EXPECT_EQ(protocol_.StopReply(watch), "T05rwatch:a054;thread:7;");
  // An interrupt names no thread of its own and reports the current one, 7 since the watchpoint.
  EXPECT_EQ(protocol_.InterruptReply(), "T02thread:7;");
  EXPECT_EQ(protocol_.StopReply(StopEvent{0, {}, true}), "W00");
  // Memory and registers are the current thread's.
  target_.memory = {{0x10, 0xAB}, {0x11, 0xCD}};
  // Only two of the four bytes asked for are held, and the reply is cut to those instead of being
  // an error.
  EXPECT_EQ(Reply("m10,4"), "abcd");
  EXPECT_EQ(Reply("p0f"), "07080000");  // pc 0x807, little-endian
  // A single entry: the read of p0f is not logged, and thread 7 is still current after the exit
  // reply.
  EXPECT_EQ(target_.calls, std::vector<std::string>{"read 7"});
}

// The list comes in one batch: 'm' and the ids first, then 'l' for the end. The XML form fits into
// the 0x1000 bytes asked for, so its first part already carries the 'l'.
TEST_F(GdbTargetProtocolTest, TheThreadListAndItsNamesComeFromTheTarget) {
  EXPECT_EQ(Reply("qfThreadInfo"), "m1,7,8");
  EXPECT_EQ(Reply("qsThreadInfo"), "l");
  EXPECT_EQ(Reply("qThreadExtraInfo,7"), ToHex("core 7"));
  EXPECT_EQ(Reply("qXfer:threads:read::0,1000"),
            "l<?xml version=\"1.0\"?>\n<threads>\n<thread id=\"1\" name=\"core 1\">core 1</thread>\n"
            "<thread id=\"7\" name=\"core 7\">core 7</thread>\n<thread id=\"8\" name=\"core 8\">core 8</thread>\n"
            "</threads>\n");
  EXPECT_EQ(Reply("T8"), "OK");
  EXPECT_EQ(Reply("T2"), "E01");
}

struct ParseCase {
  const char* what;
  const char* packet;
  GdbRequest::Kind kind;
};

class Parsing : public ::testing::TestWithParam<ParseCase> {};

// Parsing needs neither a protocol nor a target: numbers are checked for their width here, while
// whether a thread exists is found out later.
TEST_P(Parsing, GivesTheRequestsKind) { EXPECT_EQ(ParseRequest(GetParam().packet).kind, GetParam().kind); }

using K = GdbRequest::Kind;
// A write of no bytes is valid, and the data of X may hold a bare '#', since framing is undone
// before a request is parsed. The three malformed numbers each need one bit more than is taken: 17
// for a register, 33 for an address, 32 for a thread. An empty packet is unknown, not malformed.
INSTANTIATE_TEST_SUITE_P(
    Table, Parsing,
    ::testing::Values(ParseCase{"stop_reason", "?", K::StopReason}, ParseCase{"registers", "g", K::ReadRegisters},
                      ParseCase{"binary_write", "X10,0:", K::WriteMemory},
                      ParseCase{"binary_write_of_a_hash", "X10,1:#", K::WriteMemory},
                      ParseCase{"watchpoint_with_conditions", "Z2,10,4;X1,0", K::InsertPoint},
                      ParseCase{"kill_of_a_process", "vKill;1", K::Kill}, ParseCase{"actions", "vCont?", K::ResumeActions},
                      ParseCase{"attached_of_a_process", "qAttached:1", K::Attached},
                      ParseCase{"monitor", "qRcmd,636f726573", K::Monitor},
                      ParseCase{"register_of_17_bits", "p10000", K::Malformed},
                      ParseCase{"memory_of_33_bits", "m100000000,4", K::Malformed},
                      ParseCase{"thread_of_32_bits", "Hg80000000", K::Malformed}, ParseCase{"empty", "", K::Unknown}),
    [](const auto& info) { return info.param.what; });

TEST(GdbRequestFields, AWriteCarriesItsAddressAndBytes) {
  const GdbRequest write = ParseRequest("M3fff8,3:0a0b0c");
  EXPECT_EQ(write.kind, K::WriteMemory);
  EXPECT_EQ(write.address, 0x3fff8u);
  EXPECT_EQ(write.bytes, (std::vector<std::uint8_t>{0x0a, 0x0b, 0x0c}));
  // For a point, `number` holds the type digit after z and `length` its last field.
  const GdbRequest point = ParseRequest("z1,800,2");
  EXPECT_EQ(point.kind, K::RemovePoint);
  EXPECT_EQ(point.number, 1u);
  EXPECT_EQ(point.address, 0x800u);
  EXPECT_EQ(point.length, 2u);
  const GdbRequest part = ParseRequest("qXfer:features:read:target.xml:100,200");
  EXPECT_EQ(part.text, "target.xml");
  EXPECT_EQ(part.offset, 0x100u);
  EXPECT_EQ(part.length, 0x200u);
  // The signal 05 leaves no trace in the parsed action, S05 being just a step of thread 2. An
  // action that names no thread carries -1.
  const GdbRequest actions = ParseRequest("vCont;S05:2;t");
  ASSERT_EQ(actions.actions.size(), 2u);
  EXPECT_EQ(actions.actions[0], (ResumeAction{ResumeAction::Verb::Step, 2}));
  EXPECT_EQ(actions.actions[1], (ResumeAction{ResumeAction::Verb::Stop, -1}));
}

}  // namespace
}  // namespace tk::sim::debug
