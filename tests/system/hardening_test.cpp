// What a careless user or another local user can do to the board host and
// the loader, each done for real against the real binaries: descriptors run
// out, clients that never take their replies, reads of memory nobody wrote,
// objects made first by someone else, a board host that never answers, FIFOs
// and directories where files belong, ranges far beyond any window, and one
// board host stopped while another serves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "board_host_process.h"
#include "background_client.h"
#include "host_memory.h"
#include "platform/device_protocol.h"

namespace tk::test {
namespace {

using namespace std::chrono_literals;
namespace protocol = platform::protocol;

// Waits, at most `limit`, until the predicate holds.
template <typename Predicate>
bool Within(std::chrono::milliseconds limit, Predicate predicate) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A raw connection to a socket of the board host, speaking the device
// protocol by hand (so that it can misbehave).
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) Close();
  }
  ~RawConnection() { Close(); }
  RawConnection(RawConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  RawConnection& operator=(RawConnection&&) = delete;

  bool connected() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool Send(protocol::Opcode opcode, std::uint64_t position = 0, std::uint32_t length = 0) {
    protocol::RequestHeader header;
    header.opcode = static_cast<std::uint16_t>(opcode);
    header.sequence = ++sequence_;
    header.position = position;
    header.length = length;
    return ::send(fd_, &header, sizeof header, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof header);
  }
  // The next reply header, within the bound.
  std::optional<protocol::ReplyHeader> Reply(std::chrono::milliseconds limit) {
    protocol::ReplyHeader reply;
    auto* bytes = reinterpret_cast<char*>(&reply);
    std::size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got < sizeof reply) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd entry{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
      const ssize_t n = ::recv(fd_, bytes + got, sizeof reply - got, 0);
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    return reply;
  }
  // Whether the host ended the connection within the bound, seen without
  // taking any byte of what it sent.
  bool EndedByHost(std::chrono::milliseconds limit) {
    pollfd entry{fd_, POLLRDHUP, 0};
    return ::poll(&entry, 1, static_cast<int>(limit.count())) == 1 && (entry.revents & (POLLRDHUP | POLLHUP)) != 0;
  }
  // The reply header waiting to be read, left in place.
  std::optional<protocol::ReplyHeader> PeekReply() {
    protocol::ReplyHeader reply;
    if (::recv(fd_, &reply, sizeof reply, MSG_PEEK | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof reply)) {
      return std::nullopt;
    }
    return reply;
  }

 private:
  int fd_ = -1;
  std::uint32_t sequence_ = 0;
};

class HardeningTest : public ::testing::Test {
 protected:
  void StartHost(const std::vector<std::string>& options) {
    std::string error;
    ASSERT_TRUE(host_.Start(options, error)) << error;
  }
  std::string Socket(const std::string& name) const { return host_.directory() + "/" + name; }
  // A run that only dumps two words: the whole way through the loader, the
  // library and the board host.
  ChildResult DumpRun(std::chrono::milliseconds limit = 30s) const {
    return DumpRunWith({"prog", "-r", "-i", "-s", "-l2"}, limit);
  }
  ChildResult DumpRunWith(const std::vector<std::string>& args, std::chrono::milliseconds limit = 30s) const {
    return host_.Run(kRun, args, limit, work_.path());
  }

  BoardHostProcess host_;
  TempDir work_;
};

// Descriptors run out while 70 idle connections come and go: the host gives
// each back as its connection ends and tries accepting again, so it serves
// afterwards.
TEST_F(HardeningTest, AHostOutOfDescriptorsServesAgainOnceIdleConnectionsEnd) {
  StartHost({});
  const rlimit few{64, 64};
  ASSERT_EQ(::prlimit(host_.pid(), RLIMIT_NOFILE, &few, nullptr), 0);
  std::vector<RawConnection> idle;
  for (int i = 0; i < 70; ++i) idle.emplace_back(Socket("tk40912pci00"));
  // Accepted ones hold a descriptor each; the rest wait in the backlog while
  // accept fails.
  ASSERT_TRUE(Within(20s, [&] {
    return host_.ErrorOutput().find("cannot accept connections: Too many open files; trying again") !=
           std::string::npos;
  })) << host_.ErrorOutput();
  for (auto& connection : idle) connection.Close();
  const ChildResult run = DumpRun();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ReadFile(work_.File("prog.dms")).substr(0, 10), "==========");
}

// Beyond the connection limit a new connection is refused at once, clearly on
// both sides; when connections end, the host serves again.
TEST_F(HardeningTest, ConnectionsBeyondTheLimitAreRefusedUntilOthersEnd) {
  StartHost({"--max-connections=4"});
  std::vector<RawConnection> idle;
  for (int i = 0; i < 4; ++i) {
    idle.emplace_back(Socket("tk40912pci00"));
    ASSERT_TRUE(idle.back().Send(protocol::Opcode::kCreate));
    ASSERT_TRUE(idle.back().Reply(10s).has_value()) << "connection " << i << " is served";
  }
  RawConnection over(Socket("tk40912pci00"));
  const auto refusal = over.Reply(10s);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_TRUE(protocol::IsRefusal(*refusal));
  EXPECT_EQ(refusal->status, platform::kStatusInsufficientResources);
  EXPECT_TRUE(over.EndedByHost(10s));

  const ChildResult refused = DumpRun();
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.out.find("ERROR: Failed get count of boards!\n"), std::string::npos) << refused.out;
  EXPECT_NE(host_.ErrorOutput().find("refusing connections: 4 are open (limit 4)"), std::string::npos)
      << host_.ErrorOutput();

  idle.clear();
  EXPECT_TRUE(Within(20s, [&] { return DumpRun().exit_code == 0; }));
}

// Twelve clients each ask for the largest read and never take the reply: the
// memory for transfers in flight stays within the budget, each is dropped
// after the request time-out, and the host serves afterwards.
TEST_F(HardeningTest, ClientsThatNeverTakeLargestReadsStayWithinTheBudgetAndAreDropped) {
  constexpr long kBudgetMiB = 512;
  StartHost({"--request-timeout=2000", "--transfer-budget=" + std::to_string(kBudgetMiB)});
  const long before = ResidentKiB(host_.pid());
  ASSERT_GT(before, 0);
  std::vector<RawConnection> clients;
  for (int i = 0; i < 12; ++i) {
    clients.emplace_back(Socket("tk40912pci00"));
    ASSERT_TRUE(clients.back().Send(protocol::Opcode::kCreate));
    ASSERT_TRUE(clients.back().Reply(10s).has_value());
    // The central space from 0x60100000: the largest block a window admits.
    ASSERT_TRUE(clients.back().Send(protocol::Opcode::kRead, 0x60100000, 0x1FF00000));
  }
  // Sample the host's memory until every client has been dropped.
  long peak = before;
  std::vector<std::future<bool>> ended;
  for (auto& client : clients) {
    ended.push_back(std::async(std::launch::async, [&client] { return client.EndedByHost(20s); }));
  }
  // Each client is dropped, or (when its own request failed, a driver
  // time-out on a loaded machine, say) was answered with a bare status,
  // which the host handed over in full.
  int dropped = 0;
  for (std::size_t i = 0; i < ended.size(); ++i) {
    while (ended[i].wait_for(20ms) != std::future_status::ready) peak = std::max(peak, ResidentKiB(host_.pid()));
    const bool was_dropped = ended[i].get();
    dropped += was_dropped ? 1 : 0;
    const auto waiting = clients[i].PeekReply();
    EXPECT_TRUE(was_dropped || (waiting && waiting->payload_length == 0 && platform::NtError(waiting->status)))
        << "client " << i;
  }
  EXPECT_GT(dropped, 0);
  const long grown_mib = (peak - before) / 1024;
  std::printf("board host memory: %ld MiB before, %ld MiB more at the peak (budget %ld MiB)\n", before / 1024,
              grown_mib, kBudgetMiB);
  EXPECT_LE(grown_mib, kBudgetMiB + 64);
  const ChildResult run = DumpRun();
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

// Reads of memory nobody wrote return zeros and make no pages: 500 one-word
// reads a megabyte apart leave the host's memory as it was.
TEST_F(HardeningTest, ReadingMemoryNobodyWroteMakesNoPages) {
  StartHost({});
  ExpectUnwrittenReadsMakeNoPages(
      host_.pid(), [&](const std::vector<std::string>& args) { return host_.Run(kClient, args, 60s); }, "500",
      "0x100000", "");
}

// A board host that takes connections and never answers: the loader fails
// with its message after the time-out instead of hanging, and a library call
// fails with PL_ERROR.
TEST(BoardHostThatNeverAnswers, EveryExchangeEndsAfterTheTimeOut) {
  TempDir dir;
  const std::string devices = dir.File("devices");
  ASSERT_EQ(::mkdir(devices.c_str(), 0700), 0);
  std::vector<int> listeners;
  for (const char* name : {"registry", "tk40912pci00"}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", devices.c_str(), name);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 16), 0);  // connections complete in the backlog; nobody answers
    listeners.push_back(fd);
  }
  const std::map<std::string, std::string> env = {{"TK40912_DEVICE_DIR", devices}};
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {kRun, {"prog", "-r", "-i"}, "ERROR: Failed get count of boards!\n"},
      {kClient, {"open", "0"}, ""},
  };
  for (const auto& c : cases) {
    const ChildResult run = RunChild(c.program, c.args, env, 60s, dir.path());
    EXPECT_FALSE(run.timed_out) << c.program;
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
  }
  for (int fd : listeners) ::close(fd);
}

// FIFOs and a directory where the loader wants files: nothing blocks; a FIFO
// program file or send file and a directory as the send file are files that
// cannot be opened; a FIFO with a reader takes the receive file as a stream,
// one without a reader fails at once.
TEST_F(HardeningTest, FifosAndDirectoriesNeverBlockTheLoader) {
  StartHost({});
  const std::string fifo = work_.File("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = work_.File("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  WriteFile(work_.File("data.bin"), std::string(8, '\x5A'));
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{fifo, "-r", "-i", "--send_file_name=data.bin", "--send_sect=.data"},
       "ERROR: Failed get address of section '.data'!\n"},
      {{"prog", "-r", "-i", "--send_file_name=" + fifo}, "ERROR: Failed open '" + fifo + "' for reading!\n"},
      {{"prog", "-r", "-i", "--send_file_name=" + folder}, "ERROR: Failed open '" + folder + "' for reading!\n"},
      {{"prog", "-r", "-i", "--recv_file_name=" + fifo}, "ERROR: Failed open '" + fifo + "' for writing!\n"},
  };
  for (const auto& c : cases) {
    const ChildResult run = DumpRunWith(c.args);
    EXPECT_FALSE(run.timed_out) << c.args[0];
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Insufficient memory"), std::string::npos) << run.out;
  }

  // With a reader, the receive file is written through the FIFO.
  auto reader = std::async(std::launch::async, [&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    std::string bytes;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
  });
  ChildResult streamed;
  ASSERT_TRUE(Within(20s, [&] {
    streamed = DumpRunWith({"prog", "-r", "-i", "--recv_file_name=" + fifo, "--recv_size=4"});
    return streamed.exit_code == 0;
  })) << streamed.out;
  ASSERT_EQ(reader.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(reader.get().size(), 16u);
}

// Sizes that no board window admits fail with the range message before any
// buffer is made (they used to fill gigabytes first).
TEST_F(HardeningTest, RangesBeyondEveryWindowFailBeforeAnythingIsAllocated) {
  StartHost({});
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"prog", "-r", "-i", "-s", "-lFFFFFFFF"}, "ERROR: Failed read specified memory range!\n"},
      {{"prog", "-r", "-i", "--recv_file_name=out.bin", "--recv_size=40000000"},
       "ERROR: Failed read specified range of memory!\n"},
  };
  for (const auto& c : cases) {
    const ChildResult run = DumpRunWith(c.args);
    EXPECT_FALSE(run.timed_out);
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Insufficient memory"), std::string::npos) << run.out;
  }
}

// Board host A stopped while a client of A holds A's device mutex: the
// clients of an independent board host B go on, as the mutex belongs to the
// boards it guards.
TEST(TwoBoardHosts, OneStoppedDoesNotHoldUpTheOther) {
  BoardHostProcess a;
  BoardHostProcess b;
  std::string error;
  ASSERT_TRUE(a.Start({}, error)) << error;
  ASSERT_TRUE(b.Start({}, error)) << error;
  TempDir work;
  BackgroundClient holder(kClient, {"hold-mutex"}, a.Environment());
  ASSERT_TRUE(holder.WaitForOutput("held", 20s));
  ASSERT_EQ(::kill(a.pid(), SIGSTOP), 0);
  const ChildResult run = b.Run(kRun, {"prog", "-r", "-i", "-s", "-l2"}, 30s, work.path());
  ::kill(a.pid(), SIGCONT);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

}  // namespace
}  // namespace tk::test

namespace tk::test {
namespace {

// Another local user makes first what a user's runs need: the shared-memory
// name the device mutex once had and the device directory's former default
// in /tmp. Neither is used any more: the user's board host serves in the
// default directory in the user's home and the user's run goes through.
TEST(ObjectsMadeFirstByAnotherUser, DoNotDenyTheUsersRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users (setpriv)";
  const std::string victim = "60001";
  const std::string attacker = "60002";
  TempDir home;
  ASSERT_EQ(::chown(home.path().c_str(), 60001, 60001), 0);
  const auto as = [](const std::string& uid, const std::string& script) {
    return std::vector<std::string>{"--reuid=" + uid, "--regid=" + uid, "--clear-groups", "/usr/bin/env",
                                    "-u", "XDG_RUNTIME_DIR", "-u", "TK40912_DEVICE_DIR", "/bin/sh", "-c", script};
  };
  const std::string squatted_directory = "/tmp/tk40912-" + victim;
  const std::string squatted_mutex = "/dev/shm/TK40912_MUTEX.u" + victim;
  const ChildResult squat =
      RunChild("/usr/bin/setpriv",
               as(attacker, "mkdir -m 777 " + squatted_directory + " && : > " + squatted_mutex + " && chmod 666 " +
                                squatted_mutex + " && ! mkdir " + home.path() + "/.tk40912 2>/dev/null"),
               {}, 20s);
  EXPECT_EQ(squat.exit_code, 0) << squat.out << squat.err;

  const std::string ready = home.File("ready");
  const std::string script = kBoardHost + " --serve --ready-file=" + ready +
                             " & host=$!; i=0; while [ ! -e " + ready +
                             " ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done; " + kRun +
                             " prog -r -i -s -l2; rc=$?; kill $host; wait $host; exit $rc";
  const ChildResult run = RunChild("/usr/bin/setpriv", as(victim, script), {{"HOME", home.path()}}, 50s, home.path());
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Start dump of memory...\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;
  struct stat mutex{};
  EXPECT_EQ(::stat(home.File(".tk40912/TK40912_MUTEX").c_str(), &mutex), 0) << "the mutex lives in the device directory";
  EXPECT_EQ(mutex.st_uid, 60001u);

  ::rmdir(squatted_directory.c_str());
  ::unlink(squatted_mutex.c_str());
}

}  // namespace
}  // namespace tk::test
