// tk40912launch on a real board host:
//   - a job of all 21 cores (the central core, the four cluster ARM cores and
//     the sixteen VX cores) of trivial programs, launched to the last
//     result, beside one trivial program's whole run through tk40912run.
//     Target: the job takes at most twice as long (ratio limit/path >= 0.5).
//   - the launcher's processor time while five cores compute for two
//     seconds, as a share of one host core. Target: at most 2%.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "board_host_server.h"
#include "paired_main.h"
#include "paired_samples.h"
#include "spawned_process.h"

namespace {

using tk::bench::Exited;
using tk::bench::Pair;
using tk::bench::Samples;
using tk::bench::Spawn;
using tk::bench::Timed;

const std::string kExamples = TK_EXAMPLES_DIR;

std::map<std::string, Samples> samples;
std::vector<double> idle_shares;
tk::bench::BoardHostServer* server = nullptr;

void BM_JobOfAllCores(benchmark::State& state) {
  Samples& into = samples["job of 21 cores"];
  for (auto _ : state) {
    const bool ok = Pair(
        into,
        [&](double& seconds) {
          return Timed(seconds, [&] {
            return Exited(Spawn({TK_LAUNCH_PATH, "-q", "-t60000", "-1.-1=" + kExamples + "/arm/return7-central.abs",
                                 "0-3.-1=" + kExamples + "/arm/return7-cluster.abs",
                                 "0-3.0-3=" + kExamples + "/vx/return7.abs"}));
          });
        },
        [&](double& seconds) {
          return Timed(seconds, [&] {
            return Exited(Spawn({TK_RUN_PATH, kExamples + "/arm/return7-central.abs", "-q", "-t60000"}));
          });
        });
    if (!ok) {
      state.SkipWithError("a run failed");
      return;
    }
    state.SetIterationTime(into.path.back());
  }
}
BENCHMARK(BM_JobOfAllCores)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// Five cores that never finish, ended by the job's time-out: the launcher's
// user and system time over its whole life, against that life.
void BM_LauncherWhileCoresCompute(benchmark::State& state) {
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    const pid_t pid = Spawn({TK_LAUNCH_PATH, "-q", "-t2000", "-1.-1=" + kExamples + "/arm/forever-central.abs",
                             "0-3.-1=" + kExamples + "/arm/forever-cluster.abs"});
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
      state.SkipWithError("the job did not run");
      return;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    idle_shares.push_back(cpu / wall);
    state.SetIterationTime(wall);
  }
}
BENCHMARK(BM_LauncherWhileCoresCompute)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  const int code = tk::bench::RunPairedBenchmarks(argc, argv, TK_BOARD_HOST_PATH, server, samples,
                                                  "job of 21 cores ratio >= 0.50 (at most twice one run)");
  if (!idle_shares.empty()) {
    std::sort(idle_shares.begin(), idle_shares.end());
    std::printf("launcher while five cores compute (%% of a host core): %.2f %.2f %.2f; target <= 2.00\n",
                idle_shares.front() * 100, idle_shares[idle_shares.size() / 2] * 100, idle_shares.back() * 100);
  }
  return code;
}
