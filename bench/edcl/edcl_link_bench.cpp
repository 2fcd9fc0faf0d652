// 1 MiB read from and written to board memory over the debug link, through
// the library (PL_ReadMemBlock / PL_WriteMemBlock), with one request at a
// time (TK40912_EDCL_WINDOW unset) and with eight in flight
// (TK40912_EDCL_WINDOW=8), beside the limit: a raw ping-pong of the same
// frames (one request, then its reply) on the same virtual interface. Path
// and limit alternate in each pair; the summary gives min, median and max.
// Targets: one at a time at least 0.9 of the ping-pong (ratio >= 0.9); eight
// in flight at least 3 times as fast as the ping-pong (ratio >= 3).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "edcl_rig.h"
#include "paired_samples.h"
#include "tk40912load.h"

namespace {

using tk::sim::edcl::test::EdclRig;
using tk::sim::edcl::test::kBoardMac;
using tk::sim::edcl::test::kSyncSequence;
using tk::sim::edcl::test::RequestFrame;

constexpr std::uint32_t kBytes = 1u << 20;
constexpr std::uint32_t kPiece = 456;
constexpr std::uint32_t kCentralAddress = 0x1000000;  // the central core's memory, bus 0x61000000
constexpr std::uint32_t kBusAddress = 0x61000000;

EdclRig* rig = nullptr;
std::map<std::string, tk::bench::Samples> samples;

bool ParseMac(const std::string& text, std::uint8_t mac[6]) {
  unsigned bytes[6];
  if (std::sscanf(text.c_str(), "%x-%x-%x-%x-%x-%x", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
                  &bytes[5]) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(bytes[i]);
  return true;
}

// The board over the debug link, opened with the given window (null: unset).
class LinkBoard {
 public:
  explicit LinkBoard(const char* window) {
    if (window == nullptr) {
      unsetenv("TK40912_EDCL_WINDOW");
    } else {
      setenv("TK40912_EDCL_WINDOW", window, 1);
    }
    const CoreAddr central{-1, -1};
    ok_ = PL_GetBoardDesc(0, &board_) == PL_OK && PL_GetAccess(board_, &central, &access_) == PL_OK;
    unsetenv("TK40912_EDCL_WINDOW");
  }
  ~LinkBoard() {
    if (access_ != nullptr) PL_CloseAccess(access_);
    if (board_ != nullptr) PL_CloseBoardDesc(board_);
  }
  bool ok() const { return ok_; }
  AccessDesc* access() const { return access_; }

 private:
  BoardDesc* board_ = nullptr;
  AccessDesc* access_ = nullptr;
  bool ok_ = false;
};

// The rig's port sees every frame on the interface, the library's replies
// too: those are dropped before the limit runs, and a reply counts only
// when it is the one awaited.
void DrainRigPort() {
  while (rig->Await(std::chrono::milliseconds(5))) {
  }
}

std::optional<tk::sim::edcl::test::Reply> AwaitReply(bool refused, std::uint32_t sequence) {
  for (;;) {
    auto reply = rig->Await(std::chrono::seconds(2));
    if (!reply || (reply->Refused() == refused && (refused || reply->Sequence() == sequence))) return reply;
  }
}

// The limit: every piece of the megabyte as one raw request and its reply,
// numbered from the board's own number.
bool PingPong(bool write, const std::vector<std::uint8_t>& bytes) {
  if (!rig->Send(RequestFrame(kSyncSequence, false, 0, 0))) return false;
  const auto sync = AwaitReply(true, 0);  // refused, with the number the board expects
  if (!sync) return false;
  std::uint32_t sequence = sync->Sequence();
  for (std::uint32_t offset = 0; offset < kBytes; offset += kPiece) {
    const std::uint32_t n = std::min(kPiece, kBytes - offset);
    const std::span<const std::uint8_t> payload =
        write ? std::span<const std::uint8_t>(bytes.data() + offset, n) : std::span<const std::uint8_t>();
    if (!rig->Send(RequestFrame(sequence, write, n, kBusAddress + offset, payload))) return false;
    if (!AwaitReply(false, sequence)) return false;
    sequence = (sequence + 1) & 0x3FFF;
  }
  return true;
}

void Compare(benchmark::State& state, const char* window, bool write) {
  std::vector<std::uint8_t> bytes(kBytes);
  for (std::uint32_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
  std::vector<std::uint32_t> words(kBytes / 4);
  const std::string figure = std::string(write ? "write" : "read") + " 1 MiB, window " + (window ? window : "1");
  tk::bench::Samples& into = samples[figure];
  for (auto _ : state) {
    const bool ok = tk::bench::Pair(
        into,
        [&](double& seconds) {
          // Opened afresh (not timed): the link takes the board's number
          // and its capture holds none of the ping-pong's replies, which go
          // to the same port.
          LinkBoard board(window);
          if (!board.ok()) return false;
          return tk::bench::Timed(seconds, [&] {
            return (write ? PL_WriteMemBlock(board.access(), reinterpret_cast<const std::uint32_t*>(bytes.data()),
                                             kCentralAddress, kBytes / 4)
                          : PL_ReadMemBlock(board.access(), words.data(), kCentralAddress, kBytes / 4)) == PL_OK;
          });
        },
        [&](double& seconds) {
          DrainRigPort();
          return tk::bench::Timed(seconds, [&] { return PingPong(write, bytes); });
        });
    if (!ok) {
      state.SkipWithError("a transfer failed");
      return;
    }
    state.SetIterationTime(into.path.back());
  }
}

void BM_Read1(benchmark::State& state) { Compare(state, nullptr, false); }
void BM_Write1(benchmark::State& state) { Compare(state, nullptr, true); }
void BM_Read8(benchmark::State& state) { Compare(state, "8", false); }
void BM_Write8(benchmark::State& state) { Compare(state, "8", true); }
BENCHMARK(BM_Read1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_Write1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_Read8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_Write8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (geteuid() != 0) {
    std::fprintf(stderr, "the debug link benchmark needs root for its network namespaces\n");
    return 1;
  }
  EdclRig the_rig;
  std::string error;
  if (!the_rig.Start({}, error)) {
    std::fprintf(stderr, "the board host did not start: %s\n", error.c_str());
    return 1;
  }
  std::uint8_t host[6], board[6];
  if (!ParseMac(the_rig.host_mac(), host) || !ParseMac(kBoardMac, board) || PL_SetChannelEDCL(host, board) != PL_OK) {
    std::fprintf(stderr, "the library did not take the debug link\n");
    return 1;
  }
  rig = &the_rig;
  benchmark::RunSpecifiedBenchmarks();
  rig = nullptr;
  tk::bench::PrintSummary(samples);
  std::printf("targets: window 1 ratio >= 0.90; window 8 ratio >= 3.0\n");
  benchmark::Shutdown();
  return 0;
}
