// What recording costs a program: whole runs of `tk40912sim -- tk40912run`
// with nothing recorded, with --trace and with --profile, in turn within
// each iteration, so that the machine's load falls on all of them alike.
//   - CPU-bound: checksum.c mixing 16 KiB of a host file 20000 times over
//     (a few seconds of ARM code, a handful of host requests);
//   - I/O-bound: the copy example moving a 16 MiB host file to another one
//     (a host request every 32 KiB each way).
// Figure: speed with recording / speed without, from the fastest run of each
// (on a shared machine the other runs measure the neighbours), with the
// medians beside it. Targets: CPU-bound traced and profiled >= 0.9,
// I/O-bound traced >= 0.7.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "spawned_process.h"

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path g_scratch;
std::map<std::string, std::vector<double>> g_seconds;

// One run on a fresh board host with `recording` options; seconds, or -1.
double Run(const std::vector<std::string>& recording, const std::string& program) {
  std::vector<std::string> args = {TK_BOARD_HOST_PATH};
  args.insert(args.end(), recording.begin(), recording.end());
  for (const char* arg : {"--", TK_RUN_PATH, "-q"}) args.emplace_back(arg);
  args.push_back(program);
  const auto start = Clock::now();
  const bool ok = tk::bench::Exited(tk::bench::Spawn(args));
  return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}

void Variants(benchmark::State& state, const std::string& kind, const std::string& program) {
  const std::string trace = (g_scratch / "run.json").string();
  const std::string profile = (g_scratch / "run.profile").string();
  const std::vector<std::pair<std::string, std::vector<std::string>>> variants = {
      {"plain", {}}, {"traced", {"--trace=" + trace}}, {"profiled", {"--profile=" + profile}}};
  for (auto _ : state) {
    for (const auto& [name, options] : variants) {
      const double seconds = Run(options, program);
      if (seconds < 0) {
        state.SkipWithError(("the " + name + " run failed").c_str());
        return;
      }
      g_seconds[kind + " " + name].push_back(seconds);
    }
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double Fastest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

void BM_CpuBound(benchmark::State& state) {
  ::setenv("CHECKSUM_FILE", (g_scratch / "input.bin").c_str(), 1);
  ::setenv("CHECKSUM_ROUNDS", "20000", 1);
  Variants(state, "cpu-bound", TK_CHECKSUM_PROGRAM);
}
BENCHMARK(BM_CpuBound)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_IoBound(benchmark::State& state) {
  ::setenv("COPY_FROM", (g_scratch / "big.bin").c_str(), 1);
  ::setenv("COPY_TO", (g_scratch / "copy.bin").c_str(), 1);
  Variants(state, "io-bound", TK_COPY_PROGRAM);
}
BENCHMARK(BM_IoBound)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_scratch = std::filesystem::temp_directory_path() / ("tk-recording-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(g_scratch);
  {
    std::ofstream input(g_scratch / "input.bin", std::ios::binary);
    for (int i = 0; i < 16384; ++i) input.put(static_cast<char>(i * 13));
    std::ofstream big(g_scratch / "big.bin", std::ios::binary);
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 16; ++i) big << block;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-20s %9s %9s %7s   %9s %9s %7s\n", "run (seconds)", "fastest", "recorded", "ratio", "median",
              "recorded", "ratio");
  for (const auto& [kind, recorded, target] :
       {std::tuple{"cpu-bound", "traced", 0.9}, {"cpu-bound", "profiled", 0.9}, {"io-bound", "traced", 0.7},
        {"io-bound", "profiled", 0.0}}) {
    const std::vector<double>& plain = g_seconds[std::string(kind) + " plain"];
    const std::vector<double>& with = g_seconds[std::string(kind) + " " + recorded];
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    const std::string aim = target > 0 ? "(target >= " + std::to_string(target).substr(0, 3) + ")" : "(reported)";
    std::printf("%-20s %9.3f %9.3f %7.3f   %9.3f %9.3f %7.3f  %s\n",
                (std::string(kind) + " " + recorded).c_str(), Fastest(plain), Fastest(with),
                ratio(Fastest(plain), Fastest(with)), Median(plain), Median(with), ratio(Median(plain), Median(with)),
                aim.c_str());
  }
  std::filesystem::remove_all(g_scratch);
  return 0;
}
