// The VX core model: an interpreter of the board's VX instruction set
// (docs/vx-isa.md). Memory goes through the core's own view of the board: its
// memory regions as BusMemory words (read in place, written by Write32), which
// the host's DMA sees at once, its register windows through the DevicePort. What a program asks of
// the board (finish, barrier, remote call) goes to the BoardServices.
//
// Instructions that wait (barrier, sleep, a remote call waiting for the host)
// never block: the slice ends Waiting with a pause, the instruction keeps its
// progress, and the next slice executes it again from where it stopped.
//
// Code runs from predecoded pages (vx_decoded.h) through a window: the run of
// words of one code page inside one memory region, with that region's host
// memory, so that a fetch is a bounds check, a load and a compare with the
// word the entry was decoded from. Loads and stores keep a like window over
// the last memory region they touched.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "cores/board_services.h"
#include "cores/core_id.h"
#include "cores/core_model.h"
#include "cores/core_view.h"
#include "cores/device_port.h"
#include "cores/vx_decoded.h"
#include "hw/bus_memory.h"

namespace tk::sim::cores {

class VxCore final : public CoreModel, private CoreWords, private CoreDebug {
 public:
  // How long a waiting instruction pauses between looks at the host's words.
  static constexpr std::chrono::microseconds kPollPause{100};

  // The core with its own view of the board.
  VxCore(CoreId id, CoreView view, hw::BusMemory& memory, DevicePort& devices, BoardServices& services);
  // The same with the plain view of the core (no claimed words).
  VxCore(CoreId id, hw::BusMemory& memory, DevicePort& devices, BoardServices& services);

  void Prepare(std::uint32_t entry) override;
  SliceResult RunSlice(std::uint64_t budget) override;
  void Interrupt() override { interrupt_.store(true, std::memory_order_relaxed); }
  std::uint64_t PublishedPc() const override { return published_.load(std::memory_order_relaxed); }
  SliceResult Step() override { return Run(1); }
  CoreDebug* Debug() override { return this; }

  // For tests and fault reports.
  std::uint32_t Pc() const { return pc_; }
  std::uint32_t Register(unsigned index) const { return regs_[index & 15]; }
  void SetRegister(unsigned index, std::uint32_t value) {
    if ((index & 15) != 0) regs_[index & 15] = value;
  }

 private:
  // The debugger's view: r0..r15, then the pc. Watchpoints are not kept: a
  // VX core's loads and stores run through windows that no page table guards.
  std::vector<std::uint32_t> ReadRegisters() const override;
  bool WriteRegister(unsigned index, std::uint32_t value) override;
  std::uint32_t ProgramCounter() const override { return pc_; }
  DebugStop LastStop() const override { return {DebugStop::Kind::Breakpoint, 0, WatchKind::Write}; }
  void SetDebugPoints(const std::vector<CodeBreakpoint>& breakpoints, const std::vector<DataWatchpoint>&) override;
  // Decoded words are checked against memory at each fetch.
  void MemoryChanged(std::uint32_t, std::uint32_t) override {}

  // RunSlice without breakpoints.
  SliceResult Run(std::uint64_t budget);

  enum class Phase : std::uint8_t {
    None,           // the instruction at pc has not started
    SyncOffered,    // barrier: our words are posted, waiting for the host's flag
    Sleeping,       // sleep: waiting for `deadline_`
    RemoteCall,     // remote call: waiting for room in the ring or for the host's reply
  };

  // Words [begin, begin + length) of one code page in one memory region.
  struct CodeWindow {
    std::uint32_t begin = 0;
    std::uint32_t length = 0;         // 0: no window
    std::uint32_t* words = nullptr;   // the memory of word `begin`
    VxDecoded* decoded = nullptr;     // the entry of word `begin`
  };
  // Words [begin, begin + length) of one memory region.
  struct DataWindow {
    std::uint32_t begin = 0;
    std::uint32_t length = 0;
    std::uint32_t* words = nullptr;
    std::uint32_t bus = 0;            // bus address of word `begin`
  };
  // Code windows by page number, so that calls between a few pages do not
  // look up the page table each time.
  static constexpr unsigned kRecentWindows = 16;
  // Instructions run between two looks at the interrupt.
  static constexpr std::uint32_t kRound = 256;
  // Decoded pages kept before all are dropped (16 KiB each): four times a
  // VX core's local memory.
  static constexpr std::size_t kMaxPages = 512;

  // Word accesses at a core word address; false after recording a fault.
  bool Load(std::uint32_t word_address, std::uint32_t& value) override;
  bool Store(std::uint32_t word_address, std::uint32_t value) override;
  void Fault(std::uint32_t address, const char* cause) override { FaultAt(address, cause); }
  bool Fetch(std::uint32_t word_address, std::uint32_t& value);
  const Region* Lookup(std::uint32_t word_address, const Region*& cache);
  static const char* FetchFault(std::uint32_t word_address, const Region* region);

  // Makes `code_` the window of `pc`; false after recording the fetch fault.
  bool EnterCode(std::uint32_t pc);
  // Load and Store that afterwards make `data_` the window of the region
  // they reached, when it is memory.
  bool LoadThrough(std::uint32_t word_address, std::uint32_t& value);
  bool StoreThrough(std::uint32_t word_address, std::uint32_t value);
  void KeepDataWindow();
  void DropDecoded();

  SliceResult FaultAt(std::uint32_t address, const char* cause);
  // Ends the slice waiting; `value` is what the timeline tells of the wait
  // (SliceResult::waitValue).
  SliceResult Wait(std::chrono::microseconds pause, const char* waitsFor, std::uint32_t wait, std::uint32_t value);
  // The service number of the request at `request` (header: length, service),
  // 0 when it is not in memory; never records a fault.
  std::uint32_t ServiceOf(std::uint32_t request);

  // The instructions that ask the board; each returns true when the
  // instruction is complete (pc moves on), false when the slice must end
  // with `pending_`.
  bool Finish(std::uint32_t value);
  bool Sync(std::uint32_t word);
  bool Sleep(std::uint32_t word);
  bool RemoteCall(std::uint32_t word);

  CoreId id_;
  hw::BusMemory& memory_;
  DevicePort& devices_;
  BoardServices& services_;
  CoreView view_;
  Region none_{};           // an empty region: the caches' starting point
  const Region* code_cache_;
  const Region* data_cache_;

  CodeWindow code_;
  DataWindow data_;
  std::array<CodeWindow, kRecentWindows> recent_{};
  std::unordered_map<std::uint32_t, std::unique_ptr<VxCodePage>> pages_;  // by page number

  std::uint32_t regs_[kVxRegisterFile] = {};  // r0..r15 and the sink
  std::uint32_t pc_ = 0;
  Phase phase_ = Phase::None;
  bool awaitingReply_ = false;  // the remote call in progress was posted
  std::chrono::steady_clock::time_point deadline_{};
  std::uint32_t asked_ = 0;  // microseconds the sleep in progress asked for
  bool halted_ = false;
  bool faulted_ = false;
  SliceResult pending_;  // the slice's end while a service waits or after a fault
  std::atomic<bool> interrupt_{false};
  // The pc at the start of each round of the slice, for the profiler.
  std::atomic<std::uint64_t> published_{0};
  std::vector<std::uint32_t> breakpoints_;  // word addresses, sorted
};

}  // namespace tk::sim::cores
