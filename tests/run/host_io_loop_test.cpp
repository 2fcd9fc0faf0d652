// The service loop of the host I/O service against board memory in the
// test's process: passes, staging across the wrap, the services with real
// host files in a temporary directory, and what a corrupt ring gets.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "fake_board_memory.h"
#include "host_io_loop.h"

namespace tk::test {
namespace {

using hostio::HostCalls;
using hostio::HostIoLoop;
using hostio::StopRequest;

// Exercises the host's service loop with a FakeBoardMemory in place of the board. A test posts
// requests as the program would, runs a pass, then examines the console and error streams, the
// reply block, the status words and the log of memory accesses. File requests reach real files in
// a temporary directory through ScriptedHost, which scripts only standard input and the size of
// binary writes. Replies have to be read before the next pass, because passes reuse the same reply
// block. The whole suite runs once with word addresses and once with byte addresses.
constexpr uint32_t kBinary = 0x8000;
constexpr uint32_t kText = 0x4000;
constexpr uint32_t kCreateWrite = 0x1 | 0x100 | 0x200;  // write-only, create, truncate
constexpr uint32_t kMinusOne = 0xFFFFFFFFu;

// The real host, with standard input and partial writes under the test's
// control.
class ScriptedHost : public HostCalls {
 public:
  int GetChar(const platform::StopFlag& stop) override {
    // The cast keeps a byte of 0xFF apart from EOF, which is negative.
    if (input_pos < input.size()) return static_cast<unsigned char>(input[input_pos++]);
    if (!input_never_ends) return EOF;
    // Input that never comes: only a stop ends the wait.
    waiting = true;
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return kInterrupted;
  }
  // As much of the input as is asked for, or `input_chunk` at most: what a
  // pipe holds at a time.
  ssize_t ReadInput(uint8_t* out, size_t count, const platform::StopFlag& stop) override {
    // With nothing left, GetChar decides between the end of input, returned as 0 bytes, and a wait
    // ended by a stop, passed on as kInterrupted.
    if (input_pos == input.size()) {
      const int c = GetChar(stop);
      if (c == kInterrupted) return kInterrupted;
      if (c == EOF) return 0;
      --input_pos;
    }
    const size_t n = std::min({count, input.size() - input_pos, input_chunk});
    std::memcpy(out, input.data() + input_pos, n);
    input_pos += n;
    return static_cast<ssize_t>(n);
  }
  int Open(const char* path, int flags) override { return real().Open(path, flags); }
  int Close(int fd) override { return real().Close(fd); }
  ssize_t Read(int fd, uint8_t* out, size_t count) override { return real().Read(fd, out, count); }
  ssize_t ReadText(int fd, uint8_t* out, size_t count, int& lookahead) override {
    return real().ReadText(fd, out, count, lookahead);
  }
  ssize_t Write(int fd, const uint8_t* data, size_t count) override {
    // Shortens the request before the real write, so the file gets the first bytes and the loop
    // sees a short count. A negative limit, the default, turns it off; text writes aren't
    // affected.
    if (write_limit >= 0 && count > static_cast<size_t>(write_limit)) count = static_cast<size_t>(write_limit);
    return real().Write(fd, data, count);
  }
  ssize_t WriteText(int fd, const uint8_t* data, size_t count) override { return real().WriteText(fd, data, count); }
  off_t Seek(int fd, off_t offset, int whence) override { return real().Seek(fd, offset, whence); }
  int Rename(const char* from, const char* to) override { return real().Rename(from, to); }
  int Remove(const char* path) override { return real().Remove(path); }
  const char* GetEnv(const char* name) override { return real().GetEnv(name); }
  int System(const char* command, const platform::StopFlag& stop) override { return real().System(command, stop); }
  int Fstat(int fd, platform::crt::CrtStat& out) override { return real().Fstat(fd, out); }
  void FlushAll() override {}

  std::string input;
  size_t input_pos = 0;
  size_t input_chunk = 4096;
  bool input_never_ends = false;
  // Set by the service thread and polled by the test's thread, hence atomic.
  std::atomic<bool> waiting{false};
  long write_limit = -1;

 private:
  static HostCalls& real() { return platform::RealHostCalls(); }
};

// Runs one loop against one fake board. The status words used below are: 0, requests the program
// has counted; 1, its write position; 2, where its words end before it went back to the start; 4,
// requests the host has done; 5, the host's read position; 6, the length of the reply. The
// parameter is the address unit, 1 or 4.
class ServiceLoop : public ::testing::TestWithParam<uint32_t> {
 protected:
  ServiceLoop()
      : board_(GetParam() == 4 ? 0x100000 : 0x1000, GetParam() == 4 ? 0x100020 : 0x2000, GetParam()),
        loop_(board_, board_.layout(), {&console_, &errors_, &host_}) {}

  // One pass; the message of the error that ended it, or "".
  std::string Pass() {
    // Pass lets a ServiceError out, whereas Run writes it to the error stream; catching it here
    // lets a test compare the text with "".
    try {
      loop_.Pass();
      return "";
    } catch (const hostio::ServiceError& e) {
      return e.what();
    }
  }
  std::vector<uint32_t> Reply() {
    std::vector<uint32_t> words;
    // Word 6 keeps its value through a pass without replies, so after such a pass this still
    // returns the earlier reply.
    for (uint32_t i = 0; i < board_.status(6); ++i) words.push_back(board_.reply(i));
    return words;
  }
  std::string Path(const std::string& name) { return dir_.File(name); }
  // Opens a file through the service; its descriptor.
  int32_t Open(const std::string& path, uint32_t flags) {
    // A path travels one character per word, with the flags in the last word and no terminating
    // zero.
    board_.PostText(3, path, {flags});
    EXPECT_EQ(Pass(), "");
    EXPECT_GE(static_cast<int32_t>(board_.reply(0)), 0) << path;
    return static_cast<int32_t>(board_.reply(0));
  }
  static std::vector<uint32_t> Words(const std::string& text) { return {text.begin(), text.end()}; }
  // Moves the host's read position `words` ring words on with console
  // requests, carried out in one pass.
  void Advance(uint32_t words) {
    while (words > 0) {
      // A request takes two words beyond its text, its length and service number, and 0x8000
      // characters are the limit, so 0x8002 words is the largest. If that would leave a single
      // word, too few for a request, 0x8000 is taken: 0x8003 splits into 0x8000 and 3. For the
      // same reason `words` must not be 1.
      const uint32_t take = words > 0x8002 ? (words - 0x8002 >= 2 ? 0x8002 : 0x8000) : words;
      board_.Post(0xFF000002u, std::vector<uint32_t>(take - 2, 'a'));
      words -= take;
      // Status word 4 counts requests since the start, so tests must add these to their own.
      ++advanced_;
    }
    ASSERT_EQ(Pass(), "");
    console_.str("");
  }

  FakeBoardMemory board_;
  std::ostringstream console_;
  std::ostringstream errors_;
  ScriptedHost host_;
  // Declared after the board, the streams and the host it points to, so it is built after them and
  // destroyed before them.
  HostIoLoop loop_;
  TempDir dir_;
  uint32_t advanced_ = 0;
};

TEST_P(ServiceLoop, APassWithNothingPendingReadsTheStatusBlockAndWritesNothing) {
  EXPECT_EQ(Pass(), "");
  ASSERT_EQ(board_.log.size(), 1u);
  EXPECT_FALSE(board_.log[0].write);
  EXPECT_EQ(board_.log[0].address, board_.layout().status_addr);
  EXPECT_EQ(board_.log[0].count, 8u);
}

// The status words go in two writes, the count last and alone: the words of
// one block may reach the board in any order, and the board trusts the
// words after the count once it sees the count move.
TEST_P(ServiceLoop, TwoPutcharsArePrintedInOnePassWithTheCountWrittenLast) {
  board_.Post(1, {'o'});
  board_.Post(1, {'k'});
  EXPECT_EQ(Pass(), "");
  EXPECT_EQ(console_.str(), "ok");
  ASSERT_EQ(board_.Writes(), 2u);  // no reply block: word 6 is still 0
  const auto& rest = board_.log[board_.log.size() - 2];
  // Words 5 to 7 first, then word 4 by itself. At unit 4 these are the addresses 0x100014 and
  // 0x100010.
  EXPECT_EQ(rest.address, board_.layout().status_addr + 5 * GetParam());
  EXPECT_EQ(rest.count, 3u);
  const auto& count = board_.log.back();
  EXPECT_EQ(count.address, board_.layout().status_addr + 4 * GetParam());
  EXPECT_EQ(count.count, 1u);
  EXPECT_EQ(board_.status(4), 2u);
  // Two requests of three words each: length, service, character.
  EXPECT_EQ(board_.status(5), board_.RingAddress(6));
}

TEST_P(ServiceLoop, ARequestSplitAcrossTheRingEndIsStagedAsOneRun) {
  // Leaves three words before the end, enough for the length, the service number and 's'. The
  // other four letters land in words 0 to 3 and the '!' request in words 4 to 6, so the read
  // position ends at 7.
  Advance(TK_RPC_RING_WORDS - 3);
  // 7 words: 3 before the ring's end, 4 from its start.
  board_.PostText(0xFF000002u, "split");
  board_.Post(1, {'!'});
  EXPECT_LT(board_.status(1), board_.RingAddress(TK_RPC_RING_WORDS - 3));
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(console_.str(), "split!");
  EXPECT_EQ(board_.status(4), 2u + advanced_);
  EXPECT_EQ(board_.status(5), board_.RingAddress(7));
}

TEST_P(ServiceLoop, AProgramThatWentBackEarlyHasItsWordsUpToWrapEndRead) {
  Advance(100);
  board_.Post(1, {'b'});
  const uint32_t wrap_end = board_.RingAddress(board_.head());
  board_.SetHead(0);
  board_.Post(1, {'c'});
  // Has to follow the second Post, which sets word 2 to the ring's full end. The program's words
  // stop at 103 here: the host reads 100 to 102, then goes on at 0.
  board_.status(2) = wrap_end;
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(console_.str(), "bc");
  EXPECT_EQ(board_.status(5), board_.RingAddress(3));
}

TEST_P(ServiceLoop, RequestsNotYetCountedAreReadAgainNextPass) {
  board_.Post(1, {'1'});
  board_.Post(1, {'2'});
  // The write position already covers both requests while the count admits one. The host must go
  // by the count and leave its read position at word 3, where the second request starts.
  --board_.status(0);  // the program has placed the second but not counted it yet
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(console_.str(), "1");
  EXPECT_EQ(board_.status(5), board_.RingAddress(3));
  ++board_.status(0);
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(console_.str(), "12");
}

TEST_P(ServiceLoop, GetcharAtTheEndOfInputRepliesMinusOneInOneWord) {
  host_.input = "z";
  board_.Post(2, {});
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(Reply(), std::vector<uint32_t>{'z'});
  board_.Post(2, {});
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(board_.status(6), 1u);
  EXPECT_EQ(Reply(), std::vector<uint32_t>{kMinusOne});
}

// A read of standard input takes in one request what the host has, up to
// the count: a line of a terminal, what a pipe holds; then the end.
TEST_P(ServiceLoop, AReadOfStandardInputTakesWhatTheHostHasInOneRequest) {
  host_.input = "one\ntwo\nthree";
  // Of the 13 bytes, the first read gets the chunk of 8, the second the 3 it asked for, the third
  // the remaining 2 and the last none. An empty reply still has its two leading words.
  host_.input_chunk = 8;
  const struct {
    uint32_t count;
    std::string expected;
  } reads[] = {{100, "one\ntwo\n"}, {3, "thr"}, {100, "ee"}, {100, ""}};
  for (const auto& read : reads) {
    board_.Post(5, {0, 0, read.count});
    ASSERT_EQ(Pass(), "");
    std::vector<uint32_t> expected = {static_cast<uint32_t>(read.expected.size()), 0};
    for (const char c : read.expected) expected.push_back(static_cast<unsigned char>(c));
    EXPECT_EQ(Reply(), expected) << read.expected;
  }
}

TEST_P(ServiceLoop, ClosingADescriptorThatIsNotOpenRepliesZeroAndEbadf) {
  // Descriptor 1 is the process's own standard output, but it wasn't opened through the service
  // and so counts as not open.
  for (uint32_t fd : {77u, 1u, kMinusOne}) {
    board_.Post(4, {fd});
    ASSERT_EQ(Pass(), "");
    EXPECT_EQ(Reply(), (std::vector<uint32_t>{0, 9})) << fd;
  }
}

TEST_P(ServiceLoop, BinaryReadOfTwoWordsOverFiveBytesTouchesTwoWords) {
  WriteFile(Path("five"), "ABCDE");
  const int32_t fd = Open(Path("five"), kBinary);
  // For a binary file the count is in words: two words ask for 8 bytes and the file has 5. The
  // reply counts the partly filled word too, hence 2. Bytes are packed lowest first, so "ABCD"
  // becomes 0x44434241.
  board_.Post(5, {static_cast<uint32_t>(fd), 0, 2});
  ASSERT_EQ(Pass(), "");
  const auto reply = Reply();
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(reply[0], 2u);
  EXPECT_EQ(reply[1], 0u);
  EXPECT_EQ(reply[2], 0x44434241u);
  EXPECT_EQ(reply[3] & 0xFFu, static_cast<uint32_t>('E'));
}

TEST_P(ServiceLoop, ABinaryWriteTakenInPartRepliesTheWholeWordsWritten) {
  const int32_t fd = Open(Path("part"), kCreateWrite | kBinary);
  // 10 of the 12 bytes are accepted: 10 / 4 gives 2 whole words in the reply, yet all 10 bytes are
  // in the file.
  host_.write_limit = 10;
  board_.Post(6, {static_cast<uint32_t>(fd), 3, 0x64636261u, 0x68676665u, 0x6C6B6A69u});
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(Reply(), (std::vector<uint32_t>{2, 0}));
  EXPECT_EQ(ReadFile(Path("part")), "abcdefghij");
}

TEST_P(ServiceLoop, SeekMovesFromTheStartOfTheFile) {
  WriteFile(Path("long"), std::string(200, 'x'));
  const int32_t fd = Open(Path("long"), kBinary);
  board_.Post(9, {static_cast<uint32_t>(fd), 100});
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(Reply(), (std::vector<uint32_t>{100, 0}));
  board_.Post(9, {static_cast<uint32_t>(fd), 30});
  // Asks for the position in the same pass as the second seek. The reply block then holds the
  // answer of the last request: 30, not 130, so the offset isn't added to the earlier position.
  board_.Post(8, {static_cast<uint32_t>(fd)});
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(Reply(), (std::vector<uint32_t>{30, 0}));
}

TEST_P(ServiceLoop, AnUnknownServiceIsReportedAndTheFollowingRequestsAreCarriedOut) {
  // The length word lets the loop step over the two arguments and find the next request. The
  // unknown one still counts as done, so word 4 reaches 2.
  board_.Post(13, {1, 2});
  board_.Post(1, {'+'});
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(errors_.str(), "\nunknown service called\n");
  EXPECT_EQ(console_.str(), "+");
  EXPECT_EQ(board_.status(4), 2u);
}

TEST_P(ServiceLoop, TextModeTranslatesLineEndsBothWaysAndBinaryModeDoesNot) {
  // Writing puts a '\r' before each '\n', which turns these 7 bytes into 9. Reading drops only the
  // '\r' directly before a '\n', so the '\r' that was already there and the lone one at the end
  // both survive the round trip.
  const std::string text = "a\nb\r\nc\r";
  const int32_t out = Open(Path("crlf"), kCreateWrite | kText);
  std::vector<uint32_t> write = {static_cast<uint32_t>(out), static_cast<uint32_t>(text.size())};
  for (char c : text) write.push_back(static_cast<unsigned char>(c));
  board_.Post(6, write);
  // Requests are carried out in ring order, so the file is closed before the test reads it from
  // outside.
  board_.Post(4, {static_cast<uint32_t>(out)});
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(ReadFile(Path("crlf")), "a\r\nb\r\r\nc\r");

  const int32_t in = Open(Path("crlf"), kText);
  board_.Post(5, {static_cast<uint32_t>(in), 0, 100});
  ASSERT_EQ(Pass(), "");
  std::vector<uint32_t> expected = {static_cast<uint32_t>(text.size()), 0};
  for (char c : text) expected.push_back(static_cast<unsigned char>(c));
  EXPECT_EQ(Reply(), expected);

  // Binary and the host's default mode see the bytes as they are.
  const int32_t raw = Open(Path("crlf"), kBinary);
  // Three words cover the 9 bytes: "a\r\nb", "\r\r\nc" and a last '\r'.
  board_.Post(5, {static_cast<uint32_t>(raw), 0, 3});
  ASSERT_EQ(Pass(), "");
  const auto binary = Reply();
  ASSERT_EQ(binary.size(), 5u);
  EXPECT_EQ(binary[0], 3u);
  EXPECT_EQ(binary[2], 0x620A0D61u);
  EXPECT_EQ(binary[3], 0x630A0D0Du);
  EXPECT_EQ(binary[4] & 0xFFu, 0x0Du);  // the rest of a partly filled word is not defined
  // With flags 0 nothing is translated, but the reply carries one byte per word and the count is
  // in bytes.
  const int32_t plain = Open(Path("crlf"), 0);
  board_.Post(5, {static_cast<uint32_t>(plain), 0, 4});
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(Reply(), (std::vector<uint32_t>{4, 0, 'a', '\r', '\n', 'b'}));
}

TEST_P(ServiceLoop, FileStatusCarriesTheRunTimesFields) {
  WriteFile(Path("st"), "12345");
  ::chmod(Path("st").c_str(), 0640);
  struct stat host {};
  ASSERT_EQ(::stat(Path("st").c_str(), &host), 0);
  const int32_t fd = Open(Path("st"), 0);
  board_.Post(18, {static_cast<uint32_t>(fd)});
  ASSERT_EQ(Pass(), "");
  const auto reply = Reply();
  ASSERT_EQ(reply.size(), 16u);
  EXPECT_EQ(reply[0], 0u);
  EXPECT_EQ(reply[1], 0u);
  // The inode number is cut to its low 16 bits.
  EXPECT_EQ(reply[3], static_cast<uint32_t>(host.st_ino & 0xFFFF));
  // The file's mode is 0640, but the reply repeats the owner's bits for group and others: 0600,
  // 0060 and 0006 in octal are 0x180, 0x30 and 0x6.
  EXPECT_EQ(reply[4], 0x8000u | 0x180u | 0x30u | 0x6u);  // regular, read and write repeated
  EXPECT_EQ(reply[5], 1u);
  EXPECT_EQ(reply[9], 5u);
  // The modification time takes 64 bits, low word first.
  EXPECT_EQ(reply[12] | static_cast<uint64_t>(reply[13]) << 32, static_cast<uint64_t>(host.st_mtime));
  board_.Post(18, {999});
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(Reply()[0], kMinusOne);
  EXPECT_EQ(Reply()[1], 9u);
}

TEST_P(ServiceLoop, NamesRenameRemoveEnvironmentAndCommand) {
  WriteFile(Path("old"), "x");
  std::vector<uint32_t> names = Words(Path("old"));
  // Both names share one request, each ended by a zero word, which is how the service tells where
  // the second begins.
  names.push_back(0);
  for (char c : Path("new")) names.push_back(static_cast<unsigned char>(c));
  names.push_back(0);
  board_.Post(10, names);
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(Reply(), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(ReadFile(Path("new")), "x");

  board_.PostText(11, Path("new"), {0});
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(Reply(), (std::vector<uint32_t>{0, 0}));
  board_.PostText(11, Path("new"), {0});
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(Reply(), (std::vector<uint32_t>{kMinusOne, 2}));  // ENOENT

  ::setenv("TK_HOSTIO_TEST", "v1", 1);
  ::unsetenv("TK_HOSTIO_UNSET");
  board_.PostText(14, "TK_HOSTIO_TEST", {0});
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(Reply(), (std::vector<uint32_t>{0, 'v', '1', 0}));
  board_.PostText(14, "TK_HOSTIO_UNSET", {0});
  ASSERT_EQ(Pass(), "");
  // The first word is 0 for a set and an unset variable alike; an unset one comes back as text of
  // no characters, just the ending zero.
  EXPECT_EQ(Reply(), (std::vector<uint32_t>{0, 0}));

  board_.PostText(15, "exit 3", {0});
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(Reply()[0], 3u);
}

// A corrupt status block or ring ends the service with a message and
// without writing the status words of the pass.
struct CorruptCase {
  const char* what;
  void (*corrupt)(FakeBoardMemory&);
  const char* message;
};

// The lambdas capture nothing, so they convert to plain function pointers. Each spoils one thing.
// In "length past the staged words" a three-word request is posted and the write position set back
// to 2. In "more requests counted than placed" one stray word follows a complete request, too
// little for a two-word header. PutRaw doesn't touch the status words, so the rows that begin with
// it need the Post after it to publish the position and the count.
const CorruptCase kCorruptCases[] = {
    {"write position before the ring", [](FakeBoardMemory& b) { b.Post(1, {'a'}); b.status(1) = b.RingAddress(0) - 8; },
     "write position outside the request ring"},
    {"write position past the ring", [](FakeBoardMemory& b) { b.Post(1, {'a'}); b.status(1) = b.RingAddress(TK_RPC_RING_WORDS + 1); },
     "write position outside the request ring"},
    {"length past the staged words", [](FakeBoardMemory& b) { b.Post(1, {'a'}); b.status(1) = b.RingAddress(2); },
     "request runs past the words read from the ring"},
    {"negative length", [](FakeBoardMemory& b) { b.PutRaw(kMinusOne); b.PutRaw(6); b.Post(1, {'a'}); },
     "negative request length"},
    {"negative text length", [](FakeBoardMemory& b) { b.PutRaw(kMinusOne); b.PutRaw(11); b.Post(1, {'a'}); },
     "string buffer overflow"},
    {"text longer than the buffer", [](FakeBoardMemory& b) { b.Post(0xFF000002u, std::vector<uint32_t>(0x8001, 'a')); },
     "string buffer overflow"},
    {"open without flags word", [](FakeBoardMemory& b) { b.Post(3, {}); }, "string buffer overflow"},
    {"read count above the reply block", [](FakeBoardMemory& b) { b.Post(5, {1, 0, 0x8001}); },
     "_read function overflows buffer"},
    {"binary write count past its data", [](FakeBoardMemory& b) { b.Post(6, {1, 5, 1, 2}); },
     "write count runs past its request's data words"},
    {"read without its count", [](FakeBoardMemory& b) { b.Post(5, {1}); },
     "request of service 5 lacks argument words"},
    {"reply length beyond the reply block", [](FakeBoardMemory& b) { b.Post(1, {'a'}); b.status(6) = 0x8003; },
     "reply length beyond the reply block"},
    {"more requests counted than placed", [](FakeBoardMemory& b) { b.Post(1, {'a'}); b.PutRaw(5); b.status(1) = b.RingAddress(4); b.status(0) = 2; },
     "request header runs past the words read from the ring"},
};

// A stop while the service waits for standard input that never comes ends
// the loop at once and quietly: the request stays unanswered.
TEST_P(ServiceLoop, AStopEndsAWaitForStandardInput) {
  host_.input_never_ends = true;
  board_.Post(2, {});
  StopRequest stop;
  std::thread service([&] { loop_.Run(stop); });
  while (!host_.waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop.Set();
  // The streams and status words belong to the service thread until it is joined, so they are
  // checked only afterwards.
  service.join();
  EXPECT_EQ(errors_.str(), "");
  EXPECT_EQ(board_.status(4), 0u) << "the request was not answered";
}

TEST_P(ServiceLoop, CorruptRingsEndTheServiceWithAMessage) {
  for (const CorruptCase& c : kCorruptCases) {
    SCOPED_TRACE(c.what);
    // A new board and loop for each case, so that no damaged ring, position or message carries
    // over to the next.
    FakeBoardMemory board(board_.layout().status_addr, board_.layout().ring_addr, GetParam());
    std::ostringstream console, errors;
    HostIoLoop loop(board, board.layout(), {&console, &errors, &host_});
    c.corrupt(board);
    StopRequest stop(true);  // one pass at most
    loop.Run(stop);
    EXPECT_EQ(errors.str(), std::string("\nerror in VX_IO_Service: ") + c.message + "\n");
    EXPECT_EQ(board.status(4), 0u) << "status words written";
  }
}

TEST_P(ServiceLoop, AnUnreadableStatusBlockEndsTheService) {
  board_.fail_reads = true;
  // Stop is already set, so Run makes a single pass; the failed read ends that pass before it
  // looks at the ring.
  StopRequest stop(true);
  loop_.Run(stop);
  EXPECT_EQ(errors_.str(), "\nerror in VX_IO_Service: status block reading failure\n");
}

TEST_P(ServiceLoop, TheRepliesOfOnePassShareTheReplyBufferAndAreWrittenBeforeTheStatusWords) {
  host_.input = "pq";
  board_.Post(2, {});
  board_.Post(1, {'-'});
  ASSERT_EQ(Pass(), "");
  ASSERT_EQ(board_.Writes(), 3u);
  // The third entry from the end is the reply block; after it come status words 5 to 7 and then
  // word 4.
  const auto& reply = board_.log[board_.log.size() - 3];
  EXPECT_TRUE(reply.write);
  EXPECT_EQ(reply.address, board_.RingAddress(TK_RPC_RING_WORDS));
  EXPECT_EQ(reply.count, 1u);
  EXPECT_EQ(board_.log.back().address, board_.layout().status_addr + 4 * GetParam());
  EXPECT_EQ(board_.log.back().count, 1u) << "the count alone, last";
  // A pass without a replying request writes the last reply again.
  board_.Post(1, {'-'});
  ASSERT_EQ(Pass(), "");
  EXPECT_EQ(board_.status(6), 1u);
  // Three more writes: word 6 still says 1, so the old reply goes out again ahead of the two
  // status writes.
  EXPECT_EQ(board_.Writes(), 6u);
}

// Names the two runs by address unit; the framework allows only letters, digits and underscores in
// such names and needs them distinct.
INSTANTIATE_TEST_SUITE_P(Cores, ServiceLoop, ::testing::Values(1u, 4u), [](const auto& info) {
  return info.param == 4 ? std::string("ArmByteAddresses") : std::string("VxWordAddresses");
});

}  // namespace
}  // namespace tk::test
