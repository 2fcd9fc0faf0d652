// main() of a benchmark of paired figures run against one board host:
// starts tk40912sim --serve, runs the registered benchmarks, prints the
// summary and the targets.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "board_host_server.h"
#include "paired_samples.h"

namespace tk::bench {

// `server` points at the host while the benchmarks run.
inline int RunPairedBenchmarks(int argc, char** argv, const char* host_path, BoardHostServer*& server,
                               const std::map<std::string, Samples>& samples, const char* targets) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    BoardHostServer host(host_path);
    server = &host;
    benchmark::RunSpecifiedBenchmarks();
    server = nullptr;
  }
  PrintSummary(samples);
  std::printf("targets: %s\n", targets);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tk::bench
