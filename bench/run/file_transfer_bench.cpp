// tk40912run sending a 16 MiB host file to board memory
// (--send_file_name) and receiving 16 MiB into a host file
// (--recv_file_name), program neither reset nor run (-i -r), each as a fresh
// process; beside each, its limit: a fresh process that maps the file into
// one buffer and makes the same transfer with one block call
// (raw_transfer). Target: ratio (limit / path) at least 0.7 for both.
// Every figure is checked: the received file must equal the sent one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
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

constexpr std::size_t kBytes = 16u << 20;
constexpr const char* kAddress = "1000000";  // the central core's memory
constexpr const char* kWords = "400000";

std::map<std::string, Samples> samples;
tk::bench::BoardHostServer* server = nullptr;

bool Run(const std::vector<std::string>& args) { return Exited(Spawn(args)); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_File16MiB(benchmark::State& state) {
  const std::string dir = server->directory();
  const std::string sent = dir + "/send.bin", loader_copy = dir + "/recv-loader.bin", raw_copy = dir + "/recv-raw.bin";
  {
    std::vector<char> bytes(kBytes);
    std::mt19937 random(12345);
    for (auto& byte : bytes) byte = static_cast<char>(random());
    std::ofstream(sent, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string expected = ReadFile(sent);
  Samples& sends = samples["send 16 MiB"];
  Samples& receives = samples["receive 16 MiB"];
  for (auto _ : state) {
    const bool ok =
        Pair(sends,
             [&](double& s) {
               return Timed(s, [&] {
                 return Run({TK_RUN_PATH, TK_PROGRAM, "-i", "-r", "-q", "--send_file_name=" + sent,
                             std::string("--send_addr=") + kAddress});
               });
             },
             [&](double& s) { return Timed(s, [&] { return Run({TK_RAW_TRANSFER_PATH, "send", sent, kAddress}); }); }) &&
        Pair(receives,
             [&](double& s) {
               return Timed(s, [&] {
                 return Run({TK_RUN_PATH, TK_PROGRAM, "-i", "-r", "-q", "--recv_file_name=" + loader_copy,
                             std::string("--recv_addr=") + kAddress, std::string("--recv_size=") + kWords});
               });
             },
             [&](double& s) {
               return Timed(s, [&] { return Run({TK_RAW_TRANSFER_PATH, "recv", raw_copy, kAddress, kWords}); });
             });
    if (!ok) {
      state.SkipWithError("a transfer failed");
      return;
    }
    if (ReadFile(loader_copy) != expected || ReadFile(raw_copy) != expected) {
      state.SkipWithError("a received file differs from the sent one");
      return;
    }
    state.SetIterationTime(sends.path.back() + receives.path.back());
  }
}
BENCHMARK(BM_File16MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(31);

}  // namespace

int main(int argc, char** argv) {
  return tk::bench::RunPairedBenchmarks(argc, argv, TK_BOARD_HOST_PATH, server, samples,
                                        "send and receive 16 MiB ratio >= 0.70");
}
