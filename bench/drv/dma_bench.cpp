// DMA throughput through tk40912pci on the simulated board, each size beside
// a plain memcpy of the same size measured in the same run, and the rate of
// 4-byte requests. Counters: dma_Bps, memcpy_Bps and ratio = dma / memcpy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "hw/board_function.h"
#include "tk40912pci/tk40912pci.h"
#include "tk_kernel/machine.h"

namespace {

using Clock = std::chrono::steady_clock;

// One machine for the whole run: the driver loaded, one board started.
struct Bench {
  Bench() {
    machine.LoadDriver(DriverEntry, "tk40912pci");
    std::vector<int> slots;
    if (!NT_SUCCESS(machine.PlugAndStartBoards({&board}, &slots)) ||
        !NT_SUCCESS(machine.OpenDevice("\\DosDevices\\tk40912pci00", &file)))
      std::abort();
  }
  ~Bench() { file.reset(); }
  tk::sim::hw::BoardFunction board;
  tk::kernel::Machine machine;
  std::unique_ptr<tk::kernel::DeviceFile> file;
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

// A page-aligned buffer, touched so that no first-touch fault is measured.
struct Buffer {
  explicit Buffer(size_t size) : data(static_cast<std::uint8_t*>(std::aligned_alloc(4096, size))), size(size) {
    std::memset(data, 0x5A, size);
  }
  ~Buffer() { std::free(data); }
  std::uint8_t* data;
  size_t size;
};

void Transfer(benchmark::State& state, bool write) {
  Bench& bench = TheBench();
  const auto size = static_cast<ULONG>(state.range(0));
  Buffer host(size), copy(size);
  constexpr ULONG kPosition = 0x00100000;
  ULONG_PTR bytes = 0;
  bench.file->Write(kPosition, host.data, size, &bytes);  // board pages exist from here on

  double dmaSeconds = 0, memcpySeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    NTSTATUS status = write ? bench.file->Write(kPosition, host.data, size, &bytes)
                            : bench.file->Read(kPosition, host.data, size, &bytes);
    auto middle = Clock::now();
    std::memcpy(copy.data, host.data, size);
    benchmark::ClobberMemory();
    auto end = Clock::now();
    if (status != STATUS_SUCCESS || bytes != size) {
      state.SkipWithError("transfer failed");
      break;
    }
    const double dma = std::chrono::duration<double>(middle - start).count();
    dmaSeconds += dma;
    memcpySeconds += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(dma);
  }
  const double moved = static_cast<double>(size) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(moved));
  state.counters["dma_Bps"] = moved / dmaSeconds;
  state.counters["memcpy_Bps"] = moved / memcpySeconds;
  state.counters["ratio"] = memcpySeconds / dmaSeconds;
}

void BM_DmaWrite(benchmark::State& state) { Transfer(state, true); }
void BM_DmaRead(benchmark::State& state) { Transfer(state, false); }

void BM_FourByteReads(benchmark::State& state) {
  Bench& bench = TheBench();
  std::uint32_t word = 0;
  ULONG_PTR bytes = 0;
  for (auto _ : state) {
    if (bench.file->Read(0x00100000, &word, 4, &bytes) != STATUS_SUCCESS) {
      state.SkipWithError("read failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_DmaWrite)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->UseManualTime();
BENCHMARK(BM_DmaRead)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->UseManualTime();
BENCHMARK(BM_FourByteReads);

}  // namespace

BENCHMARK_MAIN();
