// Throughput of the host I/O service beside the remote-call protocol's own
// limit, measured in the same run:
//   - a board program that writes 8 MiB to a host file in binary writes
//     (one replying request per pass, each of nearly a whole ring);
//   - a board program that prints 1 MiB through console strings (batched,
//     no reply).
// Each runs as `tk40912sim -- tk40912run -q -v PROGRAM`; a program that only
// returns 7 is run the same way, and its time is taken off, so what is left
// is the time the service spent on the program's requests.
//
// Limit: the service takes at most one ring of request words (0x20000) per
// pass, and while a program keeps it busy the next pass follows the busy
// pause after the last; so a ring's words moved from the board (measured
// here through the load library) plus that pause is the limit. Ratio = achieved / limit; the aim is
// at least 0.9. Binary writes have replies, one per pass, so they also
// depend on how fast the board copies the data into the ring: the same
// copy without the service is measured and shown beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "scratch_runs.h"
#include "host_io_loop.h"
#include "tk40912/rpc.h"
#include "tk40912load.h"

namespace {

constexpr double kRingWords = TK_RPC_RING_WORDS;
constexpr double kBusyPauseSeconds = std::chrono::duration<double>(tk::hostio::kBusyPause).count();
constexpr double kWriteWords = 8.0 * 1024 * 1024 / 4;     // data words of the 8 MiB
constexpr double kPrintWords = 256.0 * (4096 + 2);        // 256 console strings of 4096 characters

std::string g_self;
std::map<std::string, std::vector<double>> g_seconds;

// Runs `tk40912sim -- command...` in a scratch directory; seconds, or -1.
double RunOnBoardHost(const std::vector<std::string>& command, int expected_exit, std::string* output = nullptr) {
  const tk::bench::ScratchRuns scratch("tk-hostio-bench");
  const double seconds =
      scratch.Run(tk::bench::UnderBoardHost(TK_BOARD_HOST_PATH, command), expected_exit, "", "stdout");
  if (output != nullptr) *output = tk::bench::ReadWholeFile(scratch.Path("stdout"));
  return seconds;
}

void Program(benchmark::State& state, const std::string& name, const std::string& program, int expected_exit,
             size_t expected_output) {
  for (auto _ : state) {
    std::string output;
    const double seconds = RunOnBoardHost({TK_RUN_PATH, "-q", "-v", "-t60000", program}, expected_exit, &output);
    if (seconds < 0 || (expected_output != 0 && output.size() != expected_output)) {
      state.SkipWithError("the program did not run as expected");
      return;
    }
    g_seconds[name].push_back(seconds);
    state.SetIterationTime(seconds);
  }
}

void BM_Baseline(benchmark::State& state) { Program(state, "baseline", TK_RETURN7, 7, 0); }
void BM_Write8MiB(benchmark::State& state) {
  Program(state, "write", std::string(TK_BENCH_PROGRAMS) + "/write_8mib.abs", 0, 0);
}
void BM_BoardCopy8MiB(benchmark::State& state) {
  Program(state, "copy", std::string(TK_BENCH_PROGRAMS) + "/copy_8mib.abs", 0, 0);
}
void BM_Print1MiB(benchmark::State& state) {
  Program(state, "print", std::string(TK_BENCH_PROGRAMS) + "/print_1mib.abs", 0, 1024 * 1024);
}
void BM_RingTransfer(benchmark::State& state) {
  for (auto _ : state) {
    std::string output;
    if (RunOnBoardHost({g_self, "--transfer"}, 0, &output) < 0) {
      state.SkipWithError("transfer measurement failed");
      return;
    }
    const double seconds = std::atof(output.c_str());
    g_seconds["transfer"].push_back(seconds);
    state.SetIterationTime(seconds);
  }
}

BENCHMARK(BM_Baseline)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingTransfer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoardCopy8MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write8MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Print1MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

double Best(const std::string& name) {
  double best = 1e9;
  for (double s : g_seconds[name]) best = s < best ? s : best;
  return best;
}

// In the board host: the mean time of one ring's words through
// PL_ReadMemBlock, as the service reads them.
int MeasureTransfer() {
  BoardDesc* board = nullptr;
  AccessDesc* access = nullptr;
  const CoreAddr core{-1, -1};
  if (PL_GetBoardDesc(0, &board) != PL_OK || PL_GetAccess(board, &core, &access) != PL_OK) return 1;
  std::vector<uint32_t> words(0x20000);
  constexpr int kRounds = 20;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    if (PL_ReadMemBlock(access, words.data(), 0x100020, 0x20000) != PL_OK) return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  PL_CloseAccess(access);
  PL_CloseBoardDesc(board);
  std::printf("%.9f\n", seconds / kRounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_self = std::filesystem::canonical("/proc/self/exe").string();
  if (argc == 2 && std::strcmp(argv[1], "--transfer") == 0) return MeasureTransfer();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double baseline = Best("baseline");
  const double transfer = Best("transfer");
  const double pass = transfer + kBusyPauseSeconds;
  const double limit = kRingWords / pass;  // request words per second
  std::printf("\nring of 0x20000 words through PL_ReadMemBlock: %.3f ms (busy pause %.0f us)\n", transfer * 1e3,
              kBusyPauseSeconds * 1e6);
  std::printf("limit: %.2f M request words/s\n", limit / 1e6);
  for (const auto& [name, words, bytes] :
       {std::tuple{"write 8 MiB (binary writes)", kWriteWords, 8.0 * 1024 * 1024},
        std::tuple{"print 1 MiB (console strings)", kPrintWords, 1024.0 * 1024}}) {
    const double total = Best(std::string(name).rfind("write", 0) == 0 ? "write" : "print");
    const double service = total - baseline;
    const double rate = words / service;
    std::printf("%-32s run %.1f ms, service %.1f ms: %.2f M words/s (%.1f MB/s), limit %.2f M words/s, ratio %.2f\n",
                name, total * 1e3, service * 1e3, rate / 1e6, bytes / service / 1e6, limit / 1e6, rate / limit);
  }
  // The simulated core's own stores bound the binary writes too: the same
  // 8 MiB copied on the board without the service.
  const double copy = Best("copy") - baseline;
  const double write = Best("write") - baseline;
  const double board_limit = kWriteWords / copy;
  std::printf("board copy of the 8 MiB alone: %.1f ms = %.2f M words/s; write 8 MiB against the lower of the two "
              "limits (%.2f M words/s): ratio %.2f\n",
              copy * 1e3, board_limit / 1e6, std::min(limit, board_limit) / 1e6,
              kWriteWords / write / std::min(limit, board_limit));
  return 0;
}
