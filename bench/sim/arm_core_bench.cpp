// The simulated board's ARM cores, each figure beside its target:
//   - a CPU-bound C mix per iteration on a simulated core against the same C
//     under qemu-arm's user mode (when installed): ratio emulator / core >= 1;
//   - a loop with one store in four instructions: <= 3 ns a store;
//   - four CPU-bound programs on four cores against one alone: <= 2.1x;
//   - the host CPU a core takes while its program waits for the host: <= 5%;
//   - a stop of a spinning core from another thread: every one within 1 ms,
//     beside the same hand-over between two plain host threads;
//   - four cores adding 1,000,000 each to a shared counter: exactly 4,000,000.
// Per-iteration figures are the difference of two builds of the same program
// (11 and 1 iterations), so a start, a load or an emulator's own start-up
// counts for neither side.
#include <benchmark/benchmark.h>
#include <elf.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cores/core_view.h"
#include "elf/tk_elf.h"
#include "monitor/monitor.h"
#include "simulated_board_rig.h"
#include "spawned_process.h"

namespace {

using namespace tk::sim;
using tk::bench::Board;
using Clock = std::chrono::steady_clock;

constexpr cores::CoreId kCentral{-1, -1};
const std::string kPrograms = TK_BENCH_PROGRAMS;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

Board& TheBoard() {
  static Board board;
  return board;
}

struct Figure {
  std::vector<double> values;
  std::vector<double> limits;  // the reference, where there is one
};
std::vector<std::pair<std::string, Figure>> figures;
Figure& FigureOf(const std::string& name) {
  for (auto& [what, figure] : figures) {
    if (what == name) return figure;
  }
  figures.push_back({name, {}});
  return figures.back().second;
}

// --- a CPU-bound mix against the emulator ------------------------------------

bool TimeOnCore(const std::string& program, double& seconds) {
  const auto start = Clock::now();
  const bool ok = TheBoard().Run(kCentral, kPrograms + "/" + program);
  seconds = Seconds(Clock::now() - start);
  return ok;
}

#ifdef TK_QEMU_ARM
bool TimeUnderEmulator(const std::string& program, double& seconds) {
  const auto start = Clock::now();
  const pid_t pid = tk::bench::Spawn({TK_QEMU_ARM, kPrograms + "/" + program});
  int status = 0;
  const bool ok = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status);
  seconds = Seconds(Clock::now() - start);
  return ok;
}
#endif

void BM_CpuMixPerIteration(benchmark::State& state) {
  Figure& figure = FigureOf("CPU mix, ms per iteration (limit: qemu-arm)");
  for (auto _ : state) {
    double one = 0, eleven = 0;
    if (!TimeOnCore("mix1-central.abs", one) || !TimeOnCore("mix11-central.abs", eleven)) {
      state.SkipWithError("the simulated core failed");
      return;
    }
    const double core = (eleven - one) / 10;
    figure.values.push_back(core * 1e3);
#ifdef TK_QEMU_ARM
    double ref_one = 0, ref_eleven = 0;
    if (!TimeUnderEmulator("mix1-qemu.elf", ref_one) || !TimeUnderEmulator("mix11-qemu.elf", ref_eleven)) {
      state.SkipWithError("the emulator failed");
      return;
    }
    figure.limits.push_back((ref_eleven - ref_one) / 10 * 1e3);
#endif
    state.SetIterationTime(core);
  }
}
BENCHMARK(BM_CpuMixPerIteration)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// --- stores ----------------------------------------------------------------

void BM_StoreLoop(benchmark::State& state) {
  constexpr double kStores = 50e6;
  Figure& figure = FigureOf("store loop, ns per store");
  for (auto _ : state) {
    double one = 0, many = 0;
    if (!TimeOnCore("stores1-central.abs", one) || !TimeOnCore("stores50m-central.abs", many)) {
      state.SkipWithError("the simulated core failed");
      return;
    }
    figure.values.push_back((many - one) / kStores * 1e9);
    state.SetIterationTime(many - one);
  }
}
BENCHMARK(BM_StoreLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// --- four cores at once ------------------------------------------------------

void BM_FourCoresAgainstOne(benchmark::State& state) {
  const std::string program = kPrograms + "/mix5-cluster.abs";
  const std::vector<cores::CoreId> four = {{0, -1}, {1, -1}, {2, -1}, {3, -1}};
  Figure& figure = FigureOf("four cores / one core, time ratio");
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool one_ok = TheBoard().Run({0, -1}, program);
    const auto middle = Clock::now();
    const bool four_ok = TheBoard().RunAll(four, program);
    const auto end = Clock::now();
    if (!one_ok || !four_ok) {
      state.SkipWithError("a simulated core failed");
      return;
    }
    figure.values.push_back(Seconds(end - middle) / Seconds(middle - start));
    state.SetIterationTime(Seconds(end - middle));
  }
}
BENCHMARK(BM_FourCoresAgainstOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// --- a waiting core ------------------------------------------------------------

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

void BM_WaitingCoreHostCpu(benchmark::State& state) {
  // The echo example asks the host for its standard input, which nobody
  // serves here: the program waits for the reply as long as it runs.
  const std::string program = std::string(TK_ARM_EXAMPLES_DIR) + "/echo-cluster.abs";
  constexpr auto kWait = std::chrono::seconds(2);
  Figure& figure = FigureOf("waiting core, % of a host core");
  for (auto _ : state) {
    if (!TheBoard().Start({0, -1}, program)) {
      state.SkipWithError("no echo example");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past the start
    const double cpu_before = ProcessCpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(kWait);
    const double cpu = ProcessCpuSeconds() - cpu_before;
    const double wall = Seconds(Clock::now() - start);
    TheBoard().CoreOf({0, -1}).Stop();
    figure.values.push_back(cpu / wall * 100);
    state.SetIterationTime(wall);
  }
}
BENCHMARK(BM_WaitingCoreHostCpu)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// --- stops ------------------------------------------------------------------------

// The limit of a stop: a host thread that spins until a flag says stop and
// then tells a waiter through a condition variable, the same hand-over as a
// core's stop without any engine. What the machine's scheduler adds shows
// here too.
double PlainHandOverMicroseconds() {
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::thread spinner([&] {
    volatile unsigned x = 1;
    while (!stop.load(std::memory_order_relaxed)) x = x * 1664525u + 1013904223u;
    {
      std::lock_guard<std::mutex> guard(lock);
      done = true;
    }
    changed.notify_all();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto start = Clock::now();
  stop = true;
  {
    std::unique_lock<std::mutex> wait(lock);
    changed.wait(wait, [&] { return done; });
  }
  const double us = Seconds(Clock::now() - start) * 1e6;
  spinner.join();
  return us;
}

void BM_StopOfASpinningCore(benchmark::State& state) {
  const std::string program = kPrograms + "/spin-central.abs";
  Figure& figure = FigureOf("stop of a spinning core, us (1,000 tries)");
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      figure.limits.push_back(PlainHandOverMicroseconds());
      if (!TheBoard().Start(kCentral, program)) {
        state.SkipWithError("no spin program");
        return;
      }
      // Well past the start (and its flush of translated code): the core spins.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const auto start = Clock::now();
      TheBoard().CoreOf(kCentral).Stop();
      figure.values.push_back(Seconds(Clock::now() - start) * 1e6);
    }
    state.SetIterationTime(1e-3);
  }
}
BENCHMARK(BM_StopOfASpinningCore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// --- a shared counter ---------------------------------------------------------------

void BM_SharedCounter(benchmark::State& state) {
  const std::string program = std::string(TK_ARM_EXAMPLES_DIR) + "/shared_counter-cluster.abs";
  const std::uint32_t counter = TK_CLUSTER_SPACE0 + TK_CLUSTER_SHARED_MEMORY;
  Figure& figure = FigureOf("shared counter, 4 cores x 1,000,000");
  for (auto _ : state) {
    TheBoard().Bus().Write32(counter, 0);
    const auto start = Clock::now();
    if (!TheBoard().RunAll({{0, -1}, {1, -1}, {2, -1}, {3, -1}}, program)) {
      state.SkipWithError("a simulated core failed");
      return;
    }
    state.SetIterationTime(Seconds(Clock::now() - start));
    figure.values.push_back(TheBoard().Memory().Read32(counter));
  }
}
BENCHMARK(BM_SharedCounter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void PrintRow(const char* what, std::vector<double> values) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  std::printf("  %-30s %12.3f %12.3f %12.3f\n", what, values.front(), values[values.size() / 2], values.back());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n  %-30s %12s %12s %12s\n", "", "min", "median", "max");
  for (const auto& [what, figure] : figures) {
    std::printf("%s\n", what.c_str());
    PrintRow("simulated core", figure.values);
    if (what.rfind("stop of", 0) == 0) {
      for (const auto* values : {&figure.values, &figure.limits}) {
        if (values->empty()) continue;
        std::vector<double> sorted = *values;
        std::sort(sorted.begin(), sorted.end());
        const auto over = std::count_if(sorted.begin(), sorted.end(), [](double us) { return us > 1000; });
        std::printf("  %-30s %12.3f   (%ld of %zu over 1000 us)\n",
                    values == &figure.values ? "99th percentile, core" : "99th percentile, limit",
                    sorted[sorted.size() * 99 / 100], static_cast<long>(over), sorted.size());
      }
    }
    if (!figure.limits.empty()) {
      std::vector<double> ratios;
      for (std::size_t i = 0; i < figure.values.size(); ++i) ratios.push_back(figure.limits[i] / figure.values[i]);
      PrintRow("limit", figure.limits);
      PrintRow("ratio limit/core", ratios);
    }
  }
#ifndef TK_QEMU_ARM
  std::printf("qemu-arm was not found when this benchmark was built: the CPU mix has no reference\n");
#endif
  std::printf(
      "targets: CPU mix ratio >= 1.0; <= 3 ns a store; four cores <= 2.1x one; waiting core <= 5%%;\n"
      "         every stop <= 1000 us; shared counter exactly 4000000\n");
  benchmark::Shutdown();
  return 0;
}
