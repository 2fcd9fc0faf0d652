// The VX interpreter's rate on a tight loop: a counted loop of add, subtract
// and a backward branch (three instructions an iteration), run to its finish
// by VxCore::RunSlice with a budget larger than the program, over real bus
// memory with the board's exchange services. Each repetition runs the whole
// program once on a freshly prepared core, so the rate includes decoding the
// loop again. The figure is millions of VX instructions per second of the
// measuring thread's processor time (the machine is shared), min/median/max
// over the repetitions. Target: median >= 300 M/s.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "cores/core_view.h"
#include "cores/device_port.h"
#include "cores/vx_core.h"
#include "hw/bus_memory.h"
#include "monitor/exchange_services.h"
#include "tk40912/board_map.h"
#include "tk40912/vx_isa.h"

namespace {

using namespace tk::sim;

constexpr cores::CoreId kCore{0, 0};
constexpr std::uint32_t kCode = 0x200;        // word address of the loop program
constexpr std::uint32_t kIterations = 20'000'000;
constexpr double kTarget = 300.0;             // M instructions/s

class NoDevices final : public cores::DevicePort {
  std::uint32_t ReadDevice(std::uint32_t) override { return 0; }
  void WriteDevice(std::uint32_t, std::uint32_t) override {}
};

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::vector<double> rates;  // M instructions/s, one per repetition

void BM_TightLoop(benchmark::State& state) {
  hw::BusMemory memory;
  NoDevices devices;
  monitor::ExchangeServices services{memory};
  cores::VxCore core(kCore, memory, devices, services);

  // r3 = N; loop: r1 += r3; r3 -= 1; bnez r3, loop; fin r1
  const std::uint32_t program[] = {
      VX_ENCODE_I(VX_OP_LDL, 3, 0, 0),
      kIterations,
      VX_ENCODE_R(VX_OP_ADD, 1, 1, 3),
      VX_ENCODE_I(VX_OP_SUBI, 3, 3, 1),
      VX_ENCODE_J(VX_OP_B, 0, VX_COND_NEZ, 3, 0xFFE),
      VX_ENCODE_R(VX_OP_FIN, 1, 0, 0),
  };
  const cores::CoreView view = cores::ViewOf(kCore);
  const cores::Region* local = cores::FindRegion(view, kCode * 4, sizeof program);
  if (local == nullptr) {
    state.SkipWithError("no local memory for the program");
    return;
  }
  for (std::uint32_t i = 0; i < std::size(program); ++i) {
    memory.Write32(local->bus + (kCode + i) * 4 - local->begin, program[i]);
  }
  const std::uint32_t exchange = cores::ExchangeBlockOf(kCore);
  const std::uint64_t instructions = 1 + 3ull * kIterations + 1;
  const std::uint32_t expected = static_cast<std::uint32_t>(std::uint64_t{kIterations} * (kIterations + 1) / 2);

  for (auto _ : state) {
    memory.Write32(exchange + TK_XB_RESULT, 0);
    core.Prepare(kCode);
    const double start = ThreadSeconds();
    cores::SliceResult slice;
    do {
      slice = core.RunSlice(std::uint64_t{1} << 40);
    } while (slice.end == cores::SliceEnd::Running);
    const double seconds = ThreadSeconds() - start;
    if (slice.end != cores::SliceEnd::Halted || memory.Read32(exchange + TK_XB_RESULT) != expected) {
      state.SkipWithError("the loop did not finish with its sum");
      return;
    }
    rates.push_back(static_cast<double>(instructions) / seconds * 1e-6);
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * instructions));
}
BENCHMARK(BM_TightLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (rates.empty()) return 1;
  std::sort(rates.begin(), rates.end());
  std::printf("\n%-34s %10s %10s %10s\n", "figure", "min", "median", "max");
  std::printf("%-34s %10.1f %10.1f %10.1f\n", "tight loop (M VX instructions/s)", rates.front(),
              rates[rates.size() / 2], rates.back());
  std::printf("target: median >= %.0f M/s: %s\n", kTarget, rates[rates.size() / 2] >= kTarget ? "met" : "NOT met");
  benchmark::Shutdown();
  return 0;
}
