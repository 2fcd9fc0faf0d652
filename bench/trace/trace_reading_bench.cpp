// What `tk40912trace summary` costs on traces of many events, as a child
// process on generated files:
//   - 20,000 and 40,000 fault moments on a core, each named by its function
//     in the program a loader loaded: the time must grow with the count,
//     not with its square (target: 40,000 take <= 2.5 times 20,000);
//   - a 100 MB trace of host requests, transfers and device requests: its
//     peak memory beside the file's size (target: <= 0.25 of it: the events
//     are read one at a time, never the file), and its time beside reading
//     the file once in blocks, measured in the same run (reported).
// Figures are the fastest of the runs; peak memory is the child's maximum
// resident set.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "spawned_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFaults = 20000;
constexpr std::uintmax_t kLargeBytes = 100u << 20;

std::filesystem::path g_scratch;

struct Figure {
  double seconds = 0;
  double peak_mib = 0;
};
std::map<std::string, std::vector<Figure>> g_figures;
std::map<std::string, std::vector<double>> g_read_once;

std::string Event(const char* name, char phase, int pid, int tid, double ts, const std::string& args) {
  char head[160];
  std::snprintf(head, sizeof head, "{\"name\":\"%s\",\"ph\":\"%c\",\"pid\":%d,\"tid\":%d,\"ts\":%.3f", name, phase, pid,
                tid, ts);
  return std::string(head) + (phase == 'X' ? ",\"dur\":12.345" : ",\"s\":\"t\"") + ",\"args\":{" + args + "}}";
}

std::string Metadata(const char* name, int pid, int tid, const std::string& value) {
  return "{\"name\":\"" + std::string(name) + "\",\"ph\":\"M\",\"pid\":" + std::to_string(pid) +
         ",\"tid\":" + std::to_string(tid) + ",\"args\":{\"name\":\"" + value + "\"}}";
}

// A board host's trace with its names first, then `events` lines.
class TraceWriter {
 public:
  explicit TraceWriter(const std::filesystem::path& path) : out_(path, std::ios::binary) {
    out_ << "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
    Line(Metadata("process_name", 10, 0, "tk40912sim"));
    Line(Metadata("thread_name", 10, 100, "board 0 core -1.-1 (ARM)"));
    Line(Metadata("thread_name", 10, 1000, "board 0 device requests"));
    Line(Metadata("process_name", 20, 0, "tk40912run"));
    Line(Metadata("thread_name", 20, 1, "loader for core -1.-1: run sequence"));
    Line(Metadata("thread_name", 20, 2, "loader for core -1.-1: host I/O service"));
  }
  ~TraceWriter() { out_ << "\n]}\n"; }
  void Line(const std::string& line) {
    out_ << (first_ ? "" : ",\n") << line;
    first_ = false;
  }
  std::uintmax_t Written() { return static_cast<std::uintmax_t>(out_.tellp()); }

 private:
  std::ofstream out_;
  bool first_ = true;
};

void WriteFaultTrace(const std::filesystem::path& path, int faults) {
  TraceWriter trace(path);
  trace.Line(Event("load program", 'X', 20, 1, 1000, "\"path\":\"" + std::string(TK_FAULT_PROGRAM) +
                                                         "\",\"cluster\":-1,\"core\":-1,\"result\":0"));
  for (int i = 0; i < faults; ++i) {
    trace.Line(Event("fault", 'i', 10, 100, 2000.0 + i, "\"cause\":\"undefined instruction\",\"pc\":2216,\"address\":2216"));
  }
}

void WriteLargeTrace(const std::filesystem::path& path) {
  TraceWriter trace(path);
  double ts = 1000;
  while (trace.Written() < kLargeBytes) {
    for (int i = 0; i < 1000; ++i, ts += 1) {
      trace.Line(Event("service request", 'X', 20, 2, ts,
                       "\"service\":\"read\",\"number\":" + std::to_string(i) + ",\"bytes\":4096,\"result\":4096"));
      trace.Line(Event("DMA to host", 'X', 10, 1000, ts, "\"bytes\":4096,\"board address\":131072"));
      trace.Line(Event("device control", 'X', 10, 1000, ts, "\"code\":3637780484,\"bytes\":0,\"status\":0"));
    }
  }
}

// `tk40912trace summary` of `path`: seconds and peak resident MiB, or -1.
Figure Summary(const std::filesystem::path& path) {
  const auto start = Clock::now();
  const pid_t child = tk::bench::Spawn({TK_TRACE_TOOL_PATH, "summary", path.string()});
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {-1, -1};
  }
  return {std::chrono::duration<double>(Clock::now() - start).count(), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// Reading the file once in blocks, as the reader does, and nothing else.
double ReadOnce(const std::filesystem::path& path) {
  const auto start = Clock::now();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return -1;
  std::vector<char> block(1 << 16);
  std::size_t sum = 0;
  while (const std::size_t got = std::fread(block.data(), 1, block.size(), file)) sum += static_cast<unsigned char>(block[got - 1]);
  std::fclose(file);
  benchmark::DoNotOptimize(sum);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Measure(benchmark::State& state, const std::string& kind, const std::filesystem::path& path) {
  for (auto _ : state) {
    const Figure figure = Summary(path);
    if (figure.seconds < 0) {
      state.SkipWithError(("the summary of " + kind + " failed").c_str());
      return;
    }
    g_figures[kind].push_back(figure);
    g_read_once[kind].push_back(ReadOnce(path));
  }
}

void BM_Faults20000(benchmark::State& state) { Measure(state, "20000 faults", g_scratch / "faults-20000.json"); }
BENCHMARK(BM_Faults20000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Faults40000(benchmark::State& state) { Measure(state, "40000 faults", g_scratch / "faults-40000.json"); }
BENCHMARK(BM_Faults40000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Large(benchmark::State& state) { Measure(state, "100 MB", g_scratch / "large.json"); }
BENCHMARK(BM_Large)->Iterations(3)->Unit(benchmark::kMillisecond);

Figure Best(const std::string& kind) {
  const std::vector<Figure>& figures = g_figures[kind];
  Figure best{0, 0};
  if (figures.empty()) return best;
  best = figures.front();
  for (const Figure& figure : figures) {
    best.seconds = std::min(best.seconds, figure.seconds);
    best.peak_mib = std::min(best.peak_mib, figure.peak_mib);
  }
  return best;
}

double Fastest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
  g_scratch = std::filesystem::temp_directory_path() / ("tk-trace-reading-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(g_scratch);
  WriteFaultTrace(g_scratch / "faults-20000.json", kFaults);
  WriteFaultTrace(g_scratch / "faults-40000.json", 2 * kFaults);
  WriteLargeTrace(g_scratch / "large.json");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double large_mib = static_cast<double>(std::filesystem::file_size(g_scratch / "large.json")) / (1 << 20);
  std::printf("\n%-28s %9s %9s %11s %9s\n", "tk40912trace summary", "seconds", "peak MiB", "read once s", "ratio");
  for (const char* kind : {"20000 faults", "40000 faults", "100 MB"}) {
    const Figure best = Best(kind);
    const double once = Fastest(g_read_once[kind]);
    std::printf("%-28s %9.3f %9.1f %11.4f %9.1f  (reported)\n", kind, best.seconds, best.peak_mib, once,
                once > 0 ? best.seconds / once : 0);
  }
  const double twenty = Best("20000 faults").seconds;
  const double forty = Best("40000 faults").seconds;
  std::printf("%-28s %9.2f  (target <= 2.5: linear, not quadratic)\n", "40000 / 20000 faults time",
              twenty > 0 ? forty / twenty : 0);
  std::printf("%-28s %9.3f  (target <= 0.25: %.1f MiB read one event at a time)\n", "100 MB peak / file size",
              Best("100 MB").peak_mib / large_mib, large_mib);
  std::filesystem::remove_all(g_scratch);
  return 0;
}
