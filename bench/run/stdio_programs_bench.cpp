// C programs that use the host I/O service through the C library, each run
// whole as `tk40912sim -- tk40912run -q -v PROGRAM`, beside
//   - the same source built for the host and run as a plain process
//     (native), in the same directory with the same input, and
//   - the link's own limit: the words of the program's requests read and the
//     words of their replies written with PL_ReadMemBlock/PL_WriteMemBlock
//     through the load library against a board host of the same kind, once
//     each, with no status block, no pass and no host call. Requests with a
//     reply cannot share a transfer (the board waits for each reply); those
//     without one (console strings) are read in blocks of a whole ring.
// A program that only returns 7 is run the same way: its median is the fixed
// cost of a run, and "net" is a run less that cost.
//
// Also: the board's and the host's sides of large binary writes (word-mode
// writes of 8 MiB, requests of nearly half a ring): the board program copying
// the data into a ring-sized buffer without the service, and the host's part
// of the same requests (their words read from the board and written to a
// file), beside the writes as the board's clock times them and the whole
// run.
//
// And the idle service: tk40912run's processor time while its program
// computes for a second and asks nothing, less that of the program that only
// returns, as a share of one processor, beside the processor time that the
// run's own polls take through the load library (a status word every
// millisecond, the status block every 10 ms).
//
// Each figure is printed with min, median and max over the repetitions
// (--repetitions=N, default 5), beside its target, its limit and their
// ratios. Nothing about speed is asserted.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "paired_samples.h"
#include "programs/bench_data.h"
#include "scratch_runs.h"
#include "tk40912/rpc.h"
#include "tk40912load.h"

namespace {

using tk::bench::CpuSeconds;
using tk::bench::PrintRow;
using tk::bench::ScratchRuns;
using tk::bench::UnderBoardHost;

// Where tk40912cc places the central core's remote-call areas.
constexpr uint32_t kRingAddress = 0x100020;
constexpr uint32_t kReplyAddress = kRingAddress + TK_RPC_RING_WORDS * 4;
constexpr uint32_t kStatusAddress = 0x100000;
// What one request of a byte stream moves: the run-time gives a host file a
// buffer of this size; standard input keeps the C library's 1 KiB.
constexpr uint32_t kStreamChunk = TK_RPC_TEXT_MAX;
constexpr uint32_t kStdinChunk = 1024;

std::string g_self;
ScratchRuns* g_scratch = nullptr;
// Seconds of each figure, by name.
std::map<std::string, std::vector<double>> g_seconds;

std::string BoardProgram(const std::string& name) { return std::string(TK_BENCH_PROGRAMS) + "/" + name + ".abs"; }
std::string NativeProgram(const std::string& name) { return std::string(TK_NATIVE_PROGRAMS) + "/" + name; }

std::vector<std::string> RunCommand(const std::string& program) {
  return {TK_RUN_PATH, "-q", "-v", "-t60000", program};
}

// ---------------------------------------------------------------------------
// The programs' inputs and the checks of their outputs.

std::string BinaryPattern(long bytes) {
  std::string data(static_cast<size_t>(bytes), '\0');
  for (long i = 0; i < bytes; ++i) data[static_cast<size_t>(i)] = static_cast<char>(BENCH_BYTE(static_cast<unsigned long>(i)));
  return data;
}

std::string Lines() {
  std::string text;
  for (int i = 0; i < BENCH_LINES; ++i) {
    char line[BENCH_LINE_LENGTH + 1];
    std::snprintf(line, sizeof line, "%05d %040d\n", i, i);
    text += line;
  }
  return text;
}

std::string Characters() {
  std::string text;
  for (long i = 0; i < BENCH_INPUT_CHARS; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

std::string PrintedLines() {
  std::string text;
  for (int i = 0; i < BENCH_PRINT_LINES; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, BENCH_PRINT_LINE, i);
    text += line;
  }
  return text;
}

void WriteInputs(const ScratchRuns& scratch) {
  std::ofstream(scratch.Path(BENCH_READ_FILE), std::ios::binary) << BinaryPattern(BENCH_READ_BYTES);
  std::ofstream(scratch.Path(BENCH_LINES_FILE), std::ios::binary) << Lines();
  std::ofstream(scratch.Path("bench-chars.txt"), std::ios::binary) << Characters();
}

void SetEnvironment() {
  for (int i = 0; i < BENCH_ENV_NAMES; ++i) {
    char name[32];
    char value[32];
    std::snprintf(name, sizeof name, BENCH_ENV_NAME, i);
    std::snprintf(value, sizeof value, BENCH_ENV_VALUE, i);
    ::setenv(name, value, 1);
  }
}

struct Program {
  const char* title;
  const char* name;       // source name: NAME.abs and the native NAME
  const char* input;      // standard input, a file of the scratch directory, or ""
  double target_seconds;  // 0: none
  // Whether a run left what the program should: its standard output and
  // the scratch directory.
  std::function<bool(const std::string& output)> check;
};

bool NoOutput(const std::string& output) { return output.empty(); }

const std::vector<Program>& Programs() {
  static const std::string printed = PrintedLines();
  static const std::string written = BinaryPattern(BENCH_WRITE_BYTES);
  static const std::vector<Program> programs = {
      {"fread 1 MiB in 4 KiB pieces", "fread_1mib", "", 0.15, NoOutput},
      {"fgets over 10,000 lines (470 KB)", "fgets_lines", "", 0.3, NoOutput},
      {"getchar over 10,000 characters (stdin from a file)", "getchar_input", "bench-chars.txt", 0.5, NoOutput},
      {"fwrite 8 MiB in 4 KiB pieces", "fwrite_8mib", "", 1.5,
       [](const std::string& output) {
         return output.empty() && tk::bench::ReadWholeFile(g_scratch->Path(BENCH_WRITE_FILE)) == written;
       }},
      {"1,000 getenv of distinct names", "getenv_names", "", 0.3, NoOutput},
      {"printf of 10,000 lines", "printf_lines", "", 0.15,
       [](const std::string& output) { return output == printed; }},
  };
  return programs;
}

// ---------------------------------------------------------------------------
// Benchmarks.

bool Fail(benchmark::State& state, const std::string& what) {
  state.SkipWithError(("the " + what + " did not run as expected").c_str());
  return false;
}

// One run of `args`; records its seconds under `figure`.
bool TimeRun(benchmark::State& state, const std::string& figure, const std::vector<std::string>& args,
             int expected_exit, const char* input, const std::function<bool(const std::string&)>& check) {
  std::filesystem::remove(g_scratch->Path(BENCH_WRITE_FILE));
  const double seconds = g_scratch->Run(args, expected_exit, input, "stdout");
  if (seconds < 0 || !check(tk::bench::ReadWholeFile(g_scratch->Path("stdout")))) return Fail(state, figure);
  g_seconds[figure].push_back(seconds);
  state.SetIterationTime(seconds);
  return true;
}

void BM_FixedCost(benchmark::State& state) {
  for (auto _ : state) {
    if (!TimeRun(state, "fixed cost", UnderBoardHost(TK_BOARD_HOST_PATH, RunCommand(TK_RETURN7)), 7, "", NoOutput)) {
      return;
    }
  }
}

void BM_Board(benchmark::State& state, const Program& program) {
  for (auto _ : state) {
    if (!TimeRun(state, std::string(program.name) + " board",
                 UnderBoardHost(TK_BOARD_HOST_PATH, RunCommand(BoardProgram(program.name))), 0, program.input,
                 program.check)) {
      return;
    }
  }
}

void BM_Native(benchmark::State& state, const Program& program) {
  for (auto _ : state) {
    if (!TimeRun(state, std::string(program.name) + " native", {NativeProgram(program.name)}, 0, program.input,
                 program.check)) {
      return;
    }
  }
}

// The word-mode writer and its copy without the service (host_io_bench's
// programs); each prints the seconds of its writes or copies by the board's
// clock.
void BM_WordWrite(benchmark::State& state, const char* name) {
  const std::string figure = std::string(name) + " board";
  double board_seconds = -1;
  auto check = [&board_seconds](const std::string& output) {
    board_seconds = -1;
    return std::sscanf(output.c_str(), "%lf", &board_seconds) == 1 && board_seconds >= 0;
  };
  for (auto _ : state) {
    if (!TimeRun(state, figure, UnderBoardHost(TK_BOARD_HOST_PATH, RunCommand(BoardProgram(name))), 0, "", check)) {
      return;
    }
    g_seconds[std::string(name) + " board clock"].push_back(board_seconds);
  }
}

// tk40912run under --cpu-of: its processor time, that of its first thread
// (the run sequence) and of the others (the host I/O service), and its
// seconds, by figure.
std::map<std::string, std::vector<double>> g_cpu, g_cpu_main, g_cpu_service;

void BM_Idle(benchmark::State& state, const std::string& figure, const std::string& program, int expected_exit) {
  for (auto _ : state) {
    std::vector<std::string> command = {g_self, "--cpu-of"};
    for (const auto& arg : RunCommand(program)) command.push_back(arg);
    const double seconds = g_scratch->Run(UnderBoardHost(TK_BOARD_HOST_PATH, command), expected_exit, "", "stdout");
    double cpu = 0, main_cpu = 0, service_cpu = 0, wall = 0;
    std::istringstream report(tk::bench::ReadWholeFile(g_scratch->Path("stdout")));
    if (seconds < 0 || !(report >> cpu >> main_cpu >> service_cpu >> wall)) {
      Fail(state, figure);
      return;
    }
    g_seconds[figure].push_back(wall);
    g_cpu[figure].push_back(cpu);
    g_cpu_main[figure].push_back(main_cpu);
    g_cpu_service[figure].push_back(service_cpu);
    state.SetIterationTime(wall);
  }
}

// The limits, measured in a process of their own under a board host.
void BM_Limits(benchmark::State& state) {
  for (auto _ : state) {
    const double seconds = g_scratch->Run(UnderBoardHost(TK_BOARD_HOST_PATH, {g_self, "--limits"}), 0, "", "limits");
    std::istringstream lines(tk::bench::ReadWholeFile(g_scratch->Path("limits")));
    std::string name;
    double value = 0;
    int count = 0;
    while (lines >> name >> value) {
      g_seconds[name].push_back(value);
      ++count;
    }
    if (seconds < 0 || count == 0) {
      Fail(state, "limit measurement");
      return;
    }
    state.SetIterationTime(seconds);
  }
}

// ---------------------------------------------------------------------------
// Inside the board host: the limits.

class LimitBoard {
 public:
  LimitBoard() {
    const CoreAddr central{-1, -1};
    ok_ = PL_GetBoardDesc(0, &board_) == PL_OK && PL_GetAccess(board_, &central, &access_) == PL_OK;
  }
  ~LimitBoard() {
    if (access_ != nullptr) PL_CloseAccess(access_);
    if (board_ != nullptr) PL_CloseBoardDesc(board_);
  }
  bool ok() const { return ok_; }
  bool Read(uint32_t address, uint32_t words) {
    if (buffer_.size() < words) buffer_.resize(words);
    return PL_ReadMemBlock(access_, buffer_.data(), address, words) == PL_OK;
  }
  bool Write(uint32_t address, uint32_t words) {
    if (buffer_.size() < words) buffer_.resize(words);
    return PL_WriteMemBlock(access_, buffer_.data(), address, words) == PL_OK;
  }
  bool Status() {
    uint32_t status = 0;
    return PL_GetStatus(access_, &status) == PL_OK;
  }
  const uint32_t* data() const { return buffer_.data(); }

 private:
  BoardDesc* board_ = nullptr;
  AccessDesc* access_ = nullptr;
  std::vector<uint32_t> buffer_;
  bool ok_ = false;
};

// Requests with a reply: each one's words read, its reply's words written.
bool Replies(LimitBoard& board, uint32_t requests, uint32_t request_words, uint32_t reply_words) {
  for (uint32_t i = 0; i < requests; ++i) {
    if (!board.Read(kRingAddress, request_words) || !board.Write(kReplyAddress, reply_words)) return false;
  }
  return true;
}

// A stream read of `bytes` in requests of `chunk` (3 argument words each),
// one byte to a reply word, and the request that finds the end.
bool StreamReads(LimitBoard& board, uint32_t bytes, uint32_t chunk) {
  for (uint32_t at = 0; at < bytes; at += chunk) {
    if (!Replies(board, 1, 5, std::min(chunk, bytes - at) + 2)) return false;
  }
  return Replies(board, 1, 5, 2);
}

// Seconds of `body`, or -1 when it failed.
double Seconds(const std::function<bool()>& body) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = body();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ok ? seconds : -1;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return CpuSeconds(usage);
}

int MeasureLimits() {
  LimitBoard board;
  if (!board.ok()) return 1;
  // The first transfers of a new connection are not what is measured.
  if (!board.Read(kRingAddress, TK_RPC_RING_WORDS)) return 1;
  const std::string printed = PrintedLines();
  const uint32_t print_words = BENCH_PRINT_LINES * 2u + static_cast<uint32_t>(printed.size());
  const uint32_t write_requests = BENCH_WRITE_BYTES / kStreamChunk;
  const uint32_t name_words = static_cast<uint32_t>(std::strlen("TK_BENCH_ENV_0000")) + 1;
  const uint32_t value_words = static_cast<uint32_t>(std::strlen("value-0000"));
  // The word-mode writes of write_8mib: 16 writes of 512 KiB, each in
  // requests of at most TK_RPC_WRITE_WORDS_MAX data words.
  std::vector<uint32_t> word_requests;
  for (int n = 0; n < 16; ++n) {
    for (uint32_t left = 128u * 1024u; left > 0;) {
      const uint32_t words = std::min(left, TK_RPC_WRITE_WORDS_MAX);
      word_requests.push_back(words);
      left -= words;
    }
  }
  const std::string sink = std::filesystem::current_path() / "limit-sink.bin";
  const std::vector<std::pair<const char*, std::function<bool()>>> limits = {
      {"fread_1mib", [&] { return StreamReads(board, BENCH_READ_BYTES, kStreamChunk); }},
      {"fgets_lines", [&] { return StreamReads(board, BENCH_LINES * BENCH_LINE_LENGTH, kStreamChunk); }},
      {"getchar_input", [&] { return StreamReads(board, BENCH_INPUT_CHARS, kStdinChunk); }},
      {"fwrite_8mib", [&] { return Replies(board, write_requests, kStreamChunk + 4, 2); }},
      {"getenv_names", [&] { return Replies(board, BENCH_ENV_NAMES, name_words + 2, value_words + 2); }},
      {"printf_lines",
       [&] {
         for (uint32_t at = 0; at < print_words; at += TK_RPC_RING_WORDS) {
           if (!board.Read(kRingAddress, std::min(TK_RPC_RING_WORDS, print_words - at))) return false;
         }
         return true;
       }},
      {"word_write_link",
       [&] {
         for (uint32_t words : word_requests) {
           if (!board.Read(kRingAddress, words + 4)) return false;
         }
         return true;
       }},
      // The host's side of the same requests: their words from the board
      // and their bytes into a file, as the service carries them out.
      {"word_write_host",
       [&] {
         const int fd = ::open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         if (fd < 0) return false;
         bool ok = true;
         for (uint32_t words : word_requests) {
           ok = ok && board.Read(kRingAddress, words + 4) && board.Write(kReplyAddress, 2) &&
                ::write(fd, board.data() + 4, words * 4u) == static_cast<ssize_t>(words * 4u);
         }
         return ::close(fd) == 0 && ok;
       }},
  };
  for (const auto& [name, body] : limits) {
    const double seconds = Seconds(body);
    if (seconds < 0) return 1;
    std::printf("%s %.9f\n", name, seconds);
  }
  std::filesystem::remove(sink);
  // One second of the run's own polls while its program asks nothing: the
  // processor time they take.
  const double cpu_start = ProcessCpuSeconds();
  for (int i = 0; i < 1000; ++i) {
    if (!board.Status()) return 1;
    if (i % 10 == 0 && !board.Read(kStatusAddress, TK_RPC_STATUS_WORDS)) return 1;
  }
  std::printf("idle_polls %.9f\n", ProcessCpuSeconds() - cpu_start);
  return 0;
}

// ---------------------------------------------------------------------------
// Inside the board host: a command's processor time.

// Seconds one thread has run, to the nanosecond (the clock ticks of
// /proc/.../stat are too coarse for a thread that polls), or -1.
double ThreadCpuSeconds(pid_t pid, const std::string& tid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + tid + "/schedstat");
  unsigned long long nanoseconds = 0;
  if (!(file >> nanoseconds)) return -1;
  return static_cast<double>(nanoseconds) * 1e-9;
}

// Runs the command; prints its processor time, that of its first thread and
// of its other threads (sampled every 20 ms until it ends) and its seconds,
// and exits with its code.
int CpuOf(char** command) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return 126;
  if (pid == 0) {
    ::execv(command[0], command);
    ::_exit(127);
  }
  std::map<std::string, double> threads;
  int status = 0;
  rusage usage{};
  for (;;) {
    if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const double seconds = ThreadCpuSeconds(pid, entry->d_name);
        if (seconds >= 0) threads[entry->d_name] = seconds;
      }
      ::closedir(dir);
    }
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0) return 126;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double main_cpu = 0, others = 0;
  for (const auto& [tid, cpu] : threads) (tid == std::to_string(pid) ? main_cpu : others) += cpu;
  std::printf("%.6f %.6f %.6f %.6f\n", CpuSeconds(usage), main_cpu, others, seconds);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}

// ---------------------------------------------------------------------------
// The summary.

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<double> Less(std::vector<double> values, double cost) {
  for (double& v : values) v -= cost;
  return values;
}

void PrintProgram(const char* title, const std::string& name, double target, double fixed) {
  const auto& whole = g_seconds[name + " board"];
  const auto& native = g_seconds[name + " native"];
  const auto& limit = g_seconds[name];
  if (whole.empty()) return;
  const std::vector<double> net = Less(whole, fixed);
  std::printf("%s\n", title);
  PrintRow("whole run", whole, 1e3);
  PrintRow("net", net, 1e3);
  PrintRow("native", native, 1e3);
  PrintRow("limit (link)", limit, 1e3);
  std::printf("  %-22s %10.0f   whole/target %.2f, net/target %.2f; limit/net %.3f, native/net %.3f (medians)\n",
              "target", target * 1e3, Median(whole) / target, Median(net) / target, Median(limit) / Median(net),
              Median(native) / Median(net));
}

void PrintSummary() {
  const double fixed = Median(g_seconds["fixed cost"]);
  std::printf("\n%-24s %10s %10s %10s   (ms; net = whole run less the fixed cost's median)\n", "", "min", "median",
              "max");
  std::printf("fixed cost (a program that returns 7)\n");
  PrintRow("whole run", g_seconds["fixed cost"], 1e3);
  for (const Program& program : Programs()) PrintProgram(program.title, program.name, program.target_seconds, fixed);

  // Large binary writes: the board's side and the host's side.
  if (!g_seconds["write_8mib board"].empty() && !g_seconds["copy_8mib board"].empty()) {
    const std::vector<double> net = Less(g_seconds["write_8mib board"], fixed);
    const auto& writes = g_seconds["write_8mib board clock"];
    const auto& copies = g_seconds["copy_8mib board clock"];
    const auto& host = g_seconds["word_write_host"];
    std::printf("write 8 MiB in word mode (16 writes of 512 KiB, 33 requests)\n");
    PrintRow("whole run", g_seconds["write_8mib board"], 1e3);
    PrintRow("net", net, 1e3);
    PrintRow("writes by board clock", writes, 1e3);
    PrintRow("board side (copy)", copies, 1e3);
    PrintRow("host side", host, 1e3);
    PrintRow("limit (link)", g_seconds["word_write_link"], 1e3);
    std::printf("  %-22s board + host %.1f ms beside the writes' %.1f ms: (board + host)/writes %.2f; "
                "limit/writes %.3f (medians)\n",
                "", (Median(copies) + Median(host)) * 1e3, Median(writes) * 1e3,
                (Median(copies) + Median(host)) / Median(writes), Median(g_seconds["word_write_link"]) / Median(writes));
  }

  // The idle service.
  if (!g_cpu["idle"].empty() && !g_cpu["idle fixed"].empty()) {
    const double base_cpu = Median(g_cpu["idle fixed"]);
    const double base_wall = Median(g_seconds["idle fixed"]);
    auto share = [](const std::vector<double>& cpu, const std::vector<double>& wall, double cpu0, double wall0) {
      std::vector<double> out;
      for (size_t i = 0; i < cpu.size(); ++i) out.push_back((cpu[i] - cpu0) / (wall[i] - wall0));
      return out;
    };
    const auto& wall = g_seconds["idle"];
    std::printf("idle service: tk40912run's processor time while its program computes 1 s (%% of a core)\n");
    PrintRow("whole run", share(g_cpu["idle"], wall, 0, 0), 100);
    PrintRow("net", share(g_cpu["idle"], wall, base_cpu, base_wall), 100);
    PrintRow("  run sequence thread", share(g_cpu_main["idle"], wall, Median(g_cpu_main["idle fixed"]), base_wall),
             100);
    PrintRow("  service thread", share(g_cpu_service["idle"], wall, Median(g_cpu_service["idle fixed"]), base_wall),
             100);
    PrintRow("limit (own polls)", g_seconds["idle_polls"], 100);
    PrintRow("fixed cost (cpu ms)", g_cpu["idle fixed"], 1e3);
    std::printf("  %-22s %10.1f   net/target %.2f; limit/net %.3f (medians)\n", "target", 1.0,
                Median(share(g_cpu["idle"], wall, base_cpu, base_wall)) * 100 / 1.0,
                Median(g_seconds["idle_polls"]) / Median(share(g_cpu["idle"], wall, base_cpu, base_wall)));
  }
}

// Takes --repetitions=N out of the arguments; 5 without it.
int TakeRepetitions(int& argc, char** argv) {
  int repetitions = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--repetitions=", 14) != 0) continue;
    repetitions = std::atoi(argv[i] + 14);
    if (repetitions < 1) {
      std::fprintf(stderr, "--repetitions takes a count of at least 1, not '%s'\n", argv[i] + 14);
      std::exit(2);
    }
    for (int j = i; j + 1 <= argc; ++j) argv[j] = argv[j + 1];
    --argc;
    --i;
  }
  return repetitions;
}

}  // namespace

int main(int argc, char** argv) {
  g_self = std::filesystem::canonical("/proc/self/exe").string();
  if (argc == 2 && std::strcmp(argv[1], "--limits") == 0) return MeasureLimits();
  if (argc >= 3 && std::strcmp(argv[1], "--cpu-of") == 0) return CpuOf(argv + 2);
  const int repetitions = TakeRepetitions(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  ScratchRuns scratch("tk-stdio-bench");
  g_scratch = &scratch;
  WriteInputs(scratch);
  SetEnvironment();
  auto add = [&](const std::string& name, auto&& body) {
    benchmark::RegisterBenchmark(name.c_str(), body)
        ->UseManualTime()
        ->Iterations(repetitions)
        ->Unit(benchmark::kMillisecond);
  };
  add("fixed_cost", BM_FixedCost);
  add("limits", BM_Limits);
  for (const Program& program : Programs()) {
    add(std::string(program.name) + "/board", [&program](benchmark::State& s) { BM_Board(s, program); });
    add(std::string(program.name) + "/native", [&program](benchmark::State& s) { BM_Native(s, program); });
  }
  for (const char* name : {"write_8mib", "copy_8mib"}) {
    add(std::string(name) + "/board", [name](benchmark::State& s) { BM_WordWrite(s, name); });
  }
  add("idle/fixed_cost", [](benchmark::State& s) { BM_Idle(s, "idle fixed", TK_RETURN7, 7); });
  add("idle/compute_1s", [](benchmark::State& s) { BM_Idle(s, "idle", BoardProgram("compute_idle"), 0); });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  g_scratch = nullptr;
  return 0;
}
