// PL_ReadMemBlock, PL_WriteMemBlock and PL_ReadRegister through the real
// library, a real board host process (tk40912sim) and the driver, each beside
// its limit measured in the same run over the same kind of socket:
//   - a block transfer beside one raw request/reply carrying the same bytes
//     plus one memcpy of them (what any board host must at least do);
//   - a register read beside two raw 4-byte round trips (a register read is
//     an aperture base write and an aperture read).
// Blocks and the register are read after being written, as a program's
// results are: a read of memory nobody wrote costs the board host one more
// system call (it looks the pages up instead of making them), which a board
// does not.
// --placement=one|two pins the benchmark, the board host and the raw peer to
// one processor, or the benchmark to one and both peers to the other (see
// placement.h); free (the default) leaves them to the scheduler.
// The summary prints min, median and max of each figure, its limit and the
// ratio (limit time / path time; 1.0 is as fast as the limit). Targets:
// blocks of 4 KiB and 64 KiB at least 0.85, also with --with-competitor (a
// CPU-bound process beside the run); blocks of 1 MiB and more at least 0.8;
// a register read within 1.2 times its limit (ratio >= 0.83).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tk40912load.h"
#include "board_host_server.h"
#include "paired_samples.h"
#include "placement.h"
#include "raw_socket.h"


namespace {

constexpr std::size_t kLargest = 16u << 20;
constexpr uint32_t kBlockAddress = 0x1000000;  // central core, bus 0x61000000
constexpr uint32_t kRegisterAddress = 0x80000;  // cluster 0 register window

// The board host for the whole run, and the library's descriptors on board 0.
class BoardHost {
 public:
  BoardHost() : server_(TK_BOARD_HOST_PATH) {
    const CoreAddr central{-1, -1};
    const CoreAddr cluster{-1, 0};
    if (PL_GetBoardDesc(0, &board_) != PL_OK || PL_GetAccess(board_, &central, &central_) != PL_OK ||
        PL_GetAccess(board_, &cluster, &cluster_) != PL_OK) {
      std::fprintf(stderr, "cannot open the simulated board\n");
      std::abort();
    }
    const std::vector<std::uint32_t> pattern(kLargest / 4, 0x5A5A5A5A);
    if (PL_WriteMemBlock(central_, pattern.data(), kBlockAddress, static_cast<std::uint32_t>(pattern.size())) != PL_OK) {
      std::fprintf(stderr, "cannot fill the block read back\n");
      std::abort();
    }
    // Set, as a register a program or the firmware has set (see the top).
    if (PL_WriteRegister(cluster_, 0x12345678, kRegisterAddress) != PL_OK) {
      std::fprintf(stderr, "cannot set the register read back\n");
      std::abort();
    }
  }
  ~BoardHost() {
    PL_CloseAccess(cluster_);
    PL_CloseAccess(central_);
    PL_CloseBoardDesc(board_);
  }
  pid_t pid() const { return server_.pid(); }
  AccessDesc* central() const { return central_; }
  AccessDesc* cluster() const { return cluster_; }

 private:
  tk::bench::BoardHostServer server_;
  BoardDesc* board_ = nullptr;
  AccessDesc* central_ = nullptr;
  AccessDesc* cluster_ = nullptr;
};

BoardHost* host = nullptr;

using tk::bench::ReceiveAll;
using tk::bench::SendAll;

// The limit's peer: a process of its own (as the board host is) on a
// Unix-domain stream socket; each request names a direction and a byte
// count. For a read it copies that many bytes once and sends them, for a
// write it receives them, copies them once and answers with 4 bytes.
struct RawPeer {
  RawPeer() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    pid = fork();
    if (pid == 0) {
      ::close(fds[0]);
      Serve(fds[1]);
      _exit(0);
    }
    ::close(fds[1]);
  }
  ~RawPeer() {
    ::shutdown(fds[0], SHUT_RDWR);
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  static void Serve(int fd) {
    std::vector<std::uint8_t> board(kLargest, 0x5A);
    std::vector<std::uint8_t> buffer(kLargest);
    std::uint32_t request[2];
    while (ReceiveAll(fd, request, sizeof request) && request[1] <= kLargest) {
      if (request[0] == 0) {
        std::memcpy(buffer.data(), board.data(), request[1]);
        if (!SendAll(fd, buffer.data(), request[1])) break;
      } else {
        if (!ReceiveAll(fd, buffer.data(), request[1])) break;
        std::memcpy(board.data(), buffer.data(), request[1]);
        if (!SendAll(fd, &request[1], 4)) break;
      }
    }
  }
  int fds[2];
  pid_t pid = -1;
};

RawPeer* raw = nullptr;

bool RawRead(std::vector<std::uint8_t>& buffer) {
  const std::uint32_t request[2] = {0, static_cast<std::uint32_t>(buffer.size())};
  return SendAll(raw->fds[0], request, sizeof request) && ReceiveAll(raw->fds[0], buffer.data(), buffer.size());
}

bool RawWrite(const std::vector<std::uint8_t>& buffer) {
  const std::uint32_t request[2] = {1, static_cast<std::uint32_t>(buffer.size())};
  std::uint32_t answer = 0;
  return SendAll(raw->fds[0], request, sizeof request) && SendAll(raw->fds[0], buffer.data(), buffer.size()) &&
         ReceiveAll(raw->fds[0], &answer, 4);
}

// Two 4-byte round trips: what a register read needs at least.
bool RawTwoRoundTrips() {
  std::vector<std::uint8_t> word(4);
  return RawRead(word) && RawRead(word);
}

std::map<std::string, tk::bench::Samples> samples;

// Each iteration times path and limit, alternating which goes first (see
// paired_samples.h); the benchmark's own time is the path's.
template <class Limit, class Path>
void Compare(benchmark::State& state, const std::string& figure, Limit limit, Path path) {
  tk::bench::Samples& into = samples[figure];
  for (auto _ : state) {
    const bool ok = tk::bench::Pair(
        into, [&](double& seconds) { return tk::bench::Timed(seconds, path); },
        [&](double& seconds) { return tk::bench::Timed(seconds, limit); });
    if (!ok) {
      state.SkipWithError("the library call or the raw peer failed");
      return;
    }
    state.SetIterationTime(into.path.back());
  }
}

// "read 64 KiB" from 65536.
std::string Figure(const char* what, std::int64_t bytes) {
  return std::string(what) + " " +
         (bytes >= (1 << 20) ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes >> 10) + " KiB");
}

void BM_ReadMemBlock(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> rawBuffer(bytes);
  std::vector<std::uint32_t> buffer(bytes / 4);
  Compare(
      state, Figure("read", state.range(0)), [&] { return RawRead(rawBuffer); },
      [&] {
        const bool ok = PL_ReadMemBlock(host->central(), buffer.data(), kBlockAddress,
                                        static_cast<std::uint32_t>(buffer.size())) == PL_OK;
        benchmark::DoNotOptimize(buffer.data());
        return ok;
      });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_WriteMemBlock(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> rawBuffer(bytes, 0xA5);
  std::vector<std::uint32_t> buffer(bytes / 4, 0xA5A5A5A5);
  Compare(
      state, Figure("write", state.range(0)), [&] { return RawWrite(rawBuffer); },
      [&] {
        return PL_WriteMemBlock(host->central(), buffer.data(), kBlockAddress,
                                static_cast<std::uint32_t>(buffer.size())) == PL_OK;
      });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ReadRegister(benchmark::State& state) {
  std::uint32_t value = 0;
  Compare(state, "register read", RawTwoRoundTrips, [&] {
    const bool ok = PL_ReadRegister(host->cluster(), &value, kRegisterAddress) == PL_OK;
    benchmark::DoNotOptimize(value);
    return ok;
  });
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

#define TK_BLOCK_SIZES ->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->UseManualTime()->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_ReadMemBlock) TK_BLOCK_SIZES;
BENCHMARK(BM_WriteMemBlock) TK_BLOCK_SIZES;
BENCHMARK(BM_ReadRegister)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A CPU-bound process beside the run, for the figures on a busy machine:
// it spins until the benchmark ends.
pid_t StartCompetitor() {
  const pid_t pid = fork();
  if (pid == 0) {
    std::uint64_t spins = 0;
    for (;;) benchmark::DoNotOptimize(++spins);
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  // --with-competitor: a CPU-bound process runs beside the whole benchmark.
  bool competitor = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--with-competitor") == 0) {
      competitor = true;
      for (int j = i; j < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  const tk::bench::Placement placement = tk::bench::TakePlacement(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BoardHost board_host;
  RawPeer raw_peer;
  host = &board_host;
  raw = &raw_peer;
  tk::bench::Place(placement, {board_host.pid(), raw_peer.pid});
  std::printf("placement: %s\n", tk::bench::PlacementName(placement));
  const pid_t spinner = competitor ? StartCompetitor() : -1;
  benchmark::RunSpecifiedBenchmarks();
  if (spinner > 0) {
    kill(spinner, SIGKILL);
    waitpid(spinner, nullptr, 0);
  }
  tk::bench::PrintSummary(samples, "(us)", 1e6);
  std::printf("targets: 4 KiB and 64 KiB blocks ratio >= 0.85 (also --with-competitor); 1 MiB and 16 MiB >= 0.80; "
              "register read >= 0.83 (at most 1.2 x two raw round trips)\n");
  host = nullptr;
  raw = nullptr;
  benchmark::Shutdown();
  return 0;
}
