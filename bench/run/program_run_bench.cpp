// A program's whole run on the simulated board, through a real board host:
//   - PL_LoadProgramFile of a program with 4 MiB of segments beside
//     PL_WriteMemBlock of the same bytes (the load's own limit: it has to move
//     them at least once). Target: ratio (limit / load) at least 0.9.
//   - finish to exit: from the host's write that lets a waiting program end
//     (it then sets its finished bit at once) to the exit of tk40912run,
//     beside a bare process start and exit. Reported, no target.
// Each iteration runs path and limit, alternating which goes first; the
// summary gives min, median and max.
#include <benchmark/benchmark.h>
#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "board_host_server.h"
#include "paired_main.h"
#include "paired_samples.h"
#include "spawned_process.h"
#include "tk40912load.h"

namespace {

using Clock = std::chrono::steady_clock;
using tk::bench::Exited;
using tk::bench::Pair;
using tk::bench::Samples;
using tk::bench::Spawn;
using tk::bench::Timed;

constexpr std::uint32_t kSegmentBytes = 4u << 20;
constexpr std::uint32_t kSegmentAddress = 0x1800000;  // the central core's memory
constexpr std::uint32_t kGoWord = 0x1800000;          // what await_go.c waits on
// The entry code: sets bit 1 of the central core's status, then waits for ever.
constexpr std::uint32_t kFinishCode[] = {
    0xE3001000,  // movw r1, #0
    0xE3461006,  // movt r1, #0x6006: the central ExchangeBlock
    0xE5910000,  // ldr r0, [r1]
    0xE3800002,  // orr r0, r0, #2
    0xE5810000,  // str r0, [r1]
    0xE320F003,  // wfi
};

// An ARM executable with one 4 MiB loadable segment that begins with the
// entry code: the program it starts ends at once.
std::string WriteLargeProgram(const std::string& directory, std::vector<std::uint32_t>& words) {
  words.assign(kSegmentBytes / 4, 0);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(i * 2654435761u);
  std::copy(std::begin(kFinishCode), std::end(kFinishCode), words.begin());
  Elf32_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS32;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_machine = EM_ARM;
  header.e_version = EV_CURRENT;
  header.e_entry = kSegmentAddress;
  header.e_phoff = sizeof header;
  header.e_ehsize = sizeof header;
  header.e_phentsize = sizeof(Elf32_Phdr);
  header.e_phnum = 1;
  header.e_shentsize = sizeof(Elf32_Shdr);
  Elf32_Phdr segment{};
  segment.p_type = PT_LOAD;
  segment.p_offset = 4096;
  segment.p_vaddr = segment.p_paddr = kSegmentAddress;
  segment.p_filesz = segment.p_memsz = kSegmentBytes;
  segment.p_flags = PF_R | PF_X;
  segment.p_align = 4096;
  const std::string path = directory + "/large.abs";
  std::ofstream file(path, std::ios::binary);
  std::vector<char> head(4096, 0);
  std::memcpy(head.data(), &header, sizeof header);
  std::memcpy(head.data() + sizeof header, &segment, sizeof segment);
  file.write(head.data(), static_cast<std::streamsize>(head.size()));
  file.write(reinterpret_cast<const char*>(words.data()), kSegmentBytes);
  return path;
}

class Board {
 public:
  Board() {
    const CoreAddr central{-1, -1};
    if (PL_GetBoardDesc(0, &board_) != PL_OK || PL_GetAccess(board_, &central, &central_) != PL_OK) std::abort();
  }
  ~Board() {
    PL_CloseAccess(central_);
    PL_CloseBoardDesc(board_);
  }
  BoardDesc* board() const { return board_; }
  AccessDesc* central() const { return central_; }

 private:
  BoardDesc* board_ = nullptr;
  AccessDesc* central_ = nullptr;
};

std::map<std::string, Samples> samples;
tk::bench::BoardHostServer* server = nullptr;

void BM_LoadProgram4MiB(benchmark::State& state) {
  Board board;
  std::vector<std::uint32_t> words;
  const std::string program = WriteLargeProgram(server->directory(), words);
  Samples& into = samples["load 4 MiB program"];
  for (auto _ : state) {
    // A fresh board state: the load needs the core's status to read 0.
    if (PL_ResetBoard(board.board()) != PL_OK) {
      state.SkipWithError("reset failed");
      return;
    }
    // The reset opened the device afresh: one block first, so that neither
    // figure pays for the new connection's first transfer.
    if (PL_WriteMemBlock(board.central(), words.data(), kSegmentAddress, kSegmentBytes / 4) != PL_OK) {
      state.SkipWithError("a block write failed");
      return;
    }
    const bool ok = Pair(
        into,
        [&](double& s) { return Timed(s, [&] { return PL_LoadProgramFile(board.central(), program.c_str()) == PL_OK; }); },
        [&](double& s) {
          return Timed(s, [&] {
            return PL_WriteMemBlock(board.central(), words.data(), kSegmentAddress, kSegmentBytes / 4) == PL_OK;
          });
        });
    if (!ok) {
      state.SkipWithError("a load or a block write failed");
      return;
    }
    // The started program ends at once; wait for it, so that its core's
    // start and end do not run into the next figures.
    std::uint32_t status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (PL_GetStatus(board.central(), &status) == PL_OK && (status & 2) == 0) {
      if (Clock::now() > deadline) {
        state.SkipWithError("the loaded program did not end");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.SetIterationTime(into.path.back());
  }
}
BENCHMARK(BM_LoadProgram4MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(41);

void BM_FinishToExit(benchmark::State& state) {
  Board board;
  Samples& into = samples["finish to loader exit"];
  for (auto _ : state) {
    const bool ok = Pair(
        into,
        [&](double& seconds) {
          // The go word starts clear: an earlier benchmark may have left
          // its own bytes there, and the program would end before it is timed.
          const std::uint32_t clear = 0;
          if (PL_WriteMemBlock(board.central(), &clear, kGoWord, 1) != PL_OK) return false;
          const pid_t loader = Spawn({TK_RUN_PATH, TK_AWAIT_PROGRAM, "-t30000"});
          if (loader < 0) return false;
          // Wait until the program runs (its status reads 1), then let it end.
          std::uint32_t status = 0;
          const auto deadline = Clock::now() + std::chrono::seconds(20);
          while (PL_GetStatus(board.central(), &status) == PL_OK && status != 1) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the loader settles into its wait
          const std::uint32_t go = 1;
          return Timed(seconds, [&] {
            return PL_WriteMemBlock(board.central(), &go, kGoWord, 1) == PL_OK && Exited(loader);
          });
        },
        [&](double& seconds) { return Timed(seconds, [&] { return Exited(Spawn({"/bin/true"})); }); });
    if (!ok) {
      state.SkipWithError("the run failed");
      return;
    }
    state.SetIterationTime(into.path.back());
  }
}
BENCHMARK(BM_FinishToExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
  return tk::bench::RunPairedBenchmarks(argc, argv, TK_BOARD_HOST_PATH, server, samples,
                                        "load 4 MiB program ratio >= 0.90; finish to loader exit: reported");
}
