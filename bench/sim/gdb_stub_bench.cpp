// What a debugger attached to the board costs a CPU-bound program: the CPU
// mix's time per iteration on the central core with no debugger (the
// limit), with the board's debugger attached and connected and the program
// running on, and with one breakpoint in a function the program never calls.
// Targets: speed >= 0.9 of the limit's attached, >= 0.8 with the breakpoint.
// Per-iteration figures are the difference of two builds of the program (11
// and 1 iterations); the three ways take turns in each round.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "debug/board_debugger.h"
#include "elf/symbols.h"
#include "simulated_board_rig.h"

namespace {

using namespace tk::sim;
using Clock = std::chrono::steady_clock;

constexpr cores::CoreId kCentral{-1, -1};
const std::string kPrograms = TK_BENCH_PROGRAMS;

enum class Way { Plain, Attached, Breakpoint };

// The address of a function of the program, 0 when it has none of that name.
std::uint32_t FunctionAddress(const std::string& path, const std::string& function) {
  ELF file(path.c_str(), elf_cmd::kRead);
  std::uint32_t address = 0;
  ForEachSectionSymbol(file, [&](const Elf32_Sym& symbol, const char* name) {
    if (function == name) address = symbol.st_value & ~1u;
  });
  return address;
}

// Seconds per iteration of the mix in one of the ways; negative on a failure.
double PerIteration(tk::bench::Board& board, Way way) {
  std::unique_ptr<debug::BoardDebugger> debugger;
  std::vector<std::uint32_t> placed;
  if (way != Way::Plain) {
    debugger = std::make_unique<debug::BoardDebugger>(board.Monitor(), false, [] {});
    if (!debugger->Connect(std::chrono::seconds(10))) return -1;
    debugger->Resume(0, true);
  }
  // The one breakpoint sits in a function that the program never calls
  // while it succeeds, at its place in the build that runs.
  auto run = [&](const std::string& program) {
    const std::string path = kPrograms + "/" + program;
    if (way == Way::Breakpoint) {
      const std::uint32_t never = FunctionAddress(path, "__assert_func");
      if (never == 0) return false;
      for (const unsigned address : placed) debugger->RemoveBreakpoint(address);
      placed = {never};
      debugger->AddBreakpoint({never, false});
    }
    return board.Run(kCentral, path);
  };
  const auto start = Clock::now();
  const bool one = run("mix1-central.abs");
  const auto middle = Clock::now();
  const bool eleven = run("mix11-central.abs");
  const auto end = Clock::now();
  if (!one || !eleven) return -1;
  return (std::chrono::duration<double>(end - middle).count() - std::chrono::duration<double>(middle - start).count()) /
         10;
}

std::vector<double> plain, attached, breakpoint;

void BM_CpuMixWithTheDebugger(benchmark::State& state) {
  static tk::bench::Board board;
  for (auto _ : state) {
    const double p = PerIteration(board, Way::Plain);
    const double a = PerIteration(board, Way::Attached);
    const double b = PerIteration(board, Way::Breakpoint);
    if (p <= 0 || a <= 0 || b <= 0) {
      state.SkipWithError("a run of the mix failed");
      return;
    }
    plain.push_back(p * 1e3);
    attached.push_back(a * 1e3);
    breakpoint.push_back(b * 1e3);
    state.SetIterationTime(p + a + b);
  }
}
BENCHMARK(BM_CpuMixWithTheDebugger)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  const double limit = Median(plain);
  std::printf("\nCPU mix, ms per iteration (medians of %zu rounds)\n", plain.size());
  std::printf("  %-40s %10.3f\n", "no debugger (limit)", limit);
  std::printf("  %-40s %10.3f   speed %.3f of the limit (target >= 0.9)\n", "debugger attached, no breakpoint",
              Median(attached), limit / Median(attached));
  std::printf("  %-40s %10.3f   speed %.3f of the limit (target >= 0.8)\n", "one breakpoint, never reached",
              Median(breakpoint), limit / Median(breakpoint));
  benchmark::Shutdown();
  return 0;
}
