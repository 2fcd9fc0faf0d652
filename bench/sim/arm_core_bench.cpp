// A CPU-bound ARM program (a few hundred million instructions) run to its end
// on a simulated core of the board (its thread, its slices, the block hook
// that makes it stoppable, the fresh engine per start) beside the same code in
// a bare engine with the same memory map and nothing else. Each iteration runs
// both, alternating which goes first. Target: ratio (bare time / core time) at
// least 0.9.
#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "cores/arm_core.h"
#include "cores/core_view.h"
#include "elf/tk_elf.h"
#include "monitor/monitor.h"

namespace {

using namespace tk::sim;
using Clock = std::chrono::steady_clock;

constexpr cores::CoreId kCentral{-1, -1};

// Loads the program's segments into bus memory as the loader would; the entry.
std::uint32_t LoadProgram(hw::BoardBus& bus, const char* path) {
  ELF file(path, elf_cmd::kRead);
  const Elf32_Ehdr* header = file.GetEhdr(1);
  const Elf32_Phdr* table = file.GetPhdr();
  for (unsigned i = 0; i < header->e_phnum; ++i) {
    const Elf32_Phdr& segment = table[i];
    if (segment.p_type != PT_LOAD || segment.p_filesz == 0) continue;
    std::vector<std::uint8_t> bytes(segment.p_filesz);
    file.LoadSegment(&segment, bytes.data(), true);
    bus.Write(TK_CENTRAL_SPACE + segment.p_paddr, bytes.data(), bytes.size());  // the central core's local memory
  }
  return header->e_entry;
}

// The limit: a bare engine over the same regions, run from the entry to the wfi.
bool RunBare(hw::BusMemory& memory, std::uint32_t entry) {
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc) != UC_ERR_OK) return false;
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_A15);
  for (const cores::Region& region : cores::ViewOf(kCentral)) {
    if (region.kind != cores::RegionKind::Memory) continue;
    uc_mem_map_ptr(uc, region.begin, region.length, UC_PROT_ALL, memory.Span(region.bus, region.length));
  }
  uc_arm_cp_reg cpacr{15, 0, 0, 1, 0, 0, 2, 0x00F00000};
  uc_reg_write(uc, UC_ARM_REG_CP_REG, &cpacr);
  std::uint32_t fpexc = 0x40000000;
  uc_reg_write(uc, UC_ARM_REG_FPEXC, &fpexc);
  const uc_err error = uc_emu_start(uc, entry, 0xFFFFFFFFFFFFFFFFull, 0, 0);
  uc_close(uc);
  return error == UC_ERR_OK;
}

class NoDevices final : public cores::DevicePort {
  std::uint32_t ReadDevice(std::uint32_t) override { return 0; }
  void WriteDevice(std::uint32_t, std::uint32_t) override {}
};

// The path: the monitor's central start, waited for until the core has halted.
bool RunOnCore(hw::BoardBus& bus, monitor::Monitor& board, std::uint32_t entry) {
  hw::BusMemory& memory = bus.Memory();
  bus.Write32(cores::ExchangeBlockOf(kCentral), TK_STATUS_LOADED);
  bus.Write32(TK_CENTRAL_START_ADDRESS, entry);
  bus.Write32(TK_CENTRAL_START_COMMAND, TK_START_CENTRAL_CORE);
  monitor::Core& core = board.CoreOf(kCentral);
  while (!core.WaitUntilStopped(std::chrono::seconds(60))) {
  }
  return core.State() == monitor::CoreState::Halted &&
         (memory.Read32(cores::ExchangeBlockOf(kCentral)) & TK_STATUS_FINISHED) != 0;
}

struct Figures {
  std::vector<double> bare, core;
};
Figures figures;

void BM_CpuBoundProgram(benchmark::State& state) {
  hw::BusMemory memory;
  hw::WindowDecoder decoder;
  hw::BoardBus bus(memory, decoder);
  monitor::Monitor board(bus, decoder, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  decoder.Freeze();
  const std::uint32_t entry = LoadProgram(bus, TK_SPIN_PROGRAM);
  bool bareFirst = true;
  for (auto _ : state) {
    double bare = 0, core = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool doBare = (turn == 0) == bareFirst;
      const auto start = Clock::now();
      const bool ok = doBare ? RunBare(memory, entry) : RunOnCore(bus, board, entry);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (!ok) {
        state.SkipWithError(doBare ? "the bare engine failed" : "the simulated core failed");
        return;
      }
      (doBare ? bare : core) = seconds;
    }
    bareFirst = !bareFirst;
    figures.bare.push_back(bare);
    figures.core.push_back(core);
    state.SetIterationTime(core);
  }
}
BENCHMARK(BM_CpuBoundProgram)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (figures.core.empty()) return 1;
  std::vector<double> ratios;
  for (std::size_t i = 0; i < figures.core.size(); ++i) ratios.push_back(figures.bare[i] / figures.core[i]);
  std::printf("\n%-28s %10s %10s %10s\n", "figure", "min", "median", "max");
  auto row = [](const char* what, std::vector<double> values, double scale) {
    std::sort(values.begin(), values.end());
    std::printf("%-28s %10.3f %10.3f %10.3f\n", what, values.front() * scale, Median(values) * scale,
                values.back() * scale);
  };
  row("simulated core (ms)", figures.core, 1e3);
  row("bare engine, limit (ms)", figures.bare, 1e3);
  row("ratio limit/core", ratios, 1.0);
  std::printf("target: ratio >= 0.90\n");
  benchmark::Shutdown();
  return 0;
}
