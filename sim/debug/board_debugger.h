// The board as one debugged target, all-stop: when one core stops for the
// debugger (a breakpoint, a watchpoint, a step, a fault, an interrupt),
// every core of the board is held; a resume lets them all go on. Threads
// are the cores that hold or have held a program, numbered from 1 in the
// order of their exchange blocks. Breakpoints and watchpoints are kept here
// and handed to every core's model, also across a reload; the program's
// memory is never patched. The host's own traffic (block reads and writes,
// the host I/O service) goes on while the cores are held.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cores/core_debug.h"
#include "debug/target_description.h"
#include "hw/board_bus.h"
#include "monitor/monitor.h"

namespace tk::sim::debug {

// A stop (or the end of every program) that the debugger has to hear of.
struct StopEvent {
  unsigned thread = 0;
  monitor::HoldReason reason;
  bool exited = false;  // every thread's program has ended
};

class BoardDebugger final : public monitor::CoreDebugger, private hw::WriteWatch {
 public:
  // `wake` is called (from any thread) when a stop event waits; `notes`
  // gets a line when a program waits at its entry and no debugger is there.
  BoardDebugger(monitor::Monitor& monitor, bool wait_at_entry, std::function<void()> wake,
                std::function<void(const std::string&)> notes = {});
  ~BoardDebugger();  // detaches, and lets every held core go on
  BoardDebugger(const BoardDebugger&) = delete;
  BoardDebugger& operator=(const BoardDebugger&) = delete;

  // A debugger comes: every core is held. False when one did not park within `bound`.
  bool Connect(std::chrono::milliseconds bound);
  // It goes: no more debug points, every held core goes on.
  void Disconnect();

  // Holds every core and waits until they have parked.
  bool HoldAll(std::chrono::milliseconds bound);
  // Lets the cores go on: `step` (a thread, or 0) runs one instruction, the
  // others run on when `others`. A waiting stop is not lost: TakeStop gives it.
  void Resume(unsigned step, bool others);
  std::optional<StopEvent> TakeStop();
  bool StopWaiting();

  CoreKind Kind() const { return kind_; }
  std::vector<unsigned> Threads() const;
  bool HasThread(unsigned thread) const;
  bool ThreadParked(unsigned thread) const {
    return thread != 0 && thread <= monitor::Monitor::kCoreCount && monitor_.CoreAt(thread - 1).Parked();
  }
  std::string ThreadName(unsigned thread) const;

  // Registers and memory of a thread's core (false/empty when it has none):
  // the model's register words, at least kMostRegisterWords of them.
  static constexpr std::size_t kMostRegisterWords = 82;
  std::optional<std::vector<std::uint32_t>> Registers(unsigned thread);
  bool WriteRegister(unsigned thread, unsigned word, std::uint32_t value);
  // Bytes from the core's `address` (VX: a word address); fewer when the
  // view ends.
  std::vector<std::uint8_t> ReadMemory(unsigned thread, std::uint32_t address, std::uint32_t length);
  bool WriteMemory(unsigned thread, std::uint32_t address, const std::vector<std::uint8_t>& bytes);

  bool AddBreakpoint(const cores::CodeBreakpoint& point);
  bool RemoveBreakpoint(std::uint32_t address);
  // Refused (false) when wider than kMostWatchedBytes, past the end of the
  // address space, or beyond kMostWatchpoints.
  static constexpr std::uint32_t kMostWatchedBytes = 0x1000;
  static constexpr std::size_t kMostWatchpoints = 64;
  bool AddWatchpoint(const cores::DataWatchpoint& point);
  bool RemoveWatchpoint(const cores::DataWatchpoint& point);

  // The lines of the monitor commands.
  std::string CoresReport() const;
  std::string FaultReport(unsigned thread) const;
  void ResetBoard();

  static cores::CoreId IdOf(unsigned thread) { return monitor::Monitor::IdAt(thread - 1); }

 private:
  bool ProgramStarting(monitor::Core& core, cores::CoreModel& model) override;
  void CoreParked(monitor::Core& core, const monitor::HoldReason& reason) override;
  void ProgramEnded(monitor::Core& core) override;
  // A write through the bus (the host, DMA, the debug link, a core's
  // register window) that meets a watchpoint holds every core before its
  // bytes land, unless a core makes it.
  void Writing(std::uint64_t bus_address, std::uint64_t length) override;
  // Where the watchpoints lie on the bus, for the writes from outside the cores.
  void PlaceWatchpoints();
  // Watches the bus's writes while there are watchpoints.
  void WatchBusWrites();

  static unsigned ThreadOf(const monitor::Core& core) { return monitor::Monitor::IndexOf(core.Id()) + 1; }
  bool OfKind(cores::CoreId id) const { return id.IsVx() == (kind_ == CoreKind::Vx); }
  // Calls `use` with the thread's core's debug face while the core is held
  // or runs no program; false when it runs or has none.
  bool WithDebug(unsigned thread, const std::function<void(cores::CoreDebug&)>& use);
  void PushPoints(cores::CoreModel& model, cores::CoreId id);
  void PushPointsToAll();
  void Push(StopEvent event);
  // The view's bytes of [address, address + length) of a core's memory: runs
  // in bus memory, handed to `visit` with their place in the request.
  template <typename Visit>
  std::uint32_t ForEachRun(cores::CoreId id, std::uint32_t address, std::uint32_t length, Visit&& visit) const;

  monitor::Monitor& monitor_;
  const bool waitAtEntry_;
  const std::function<void()> wake_;
  const std::function<void(const std::string&)> notes_;
  CoreKind kind_ = CoreKind::Arm;

  mutable std::mutex lock_;
  bool connected_ = false;
  bool running_ = false;  // the debugger waits for a stop
  std::deque<StopEvent> stops_;
  std::vector<cores::CodeBreakpoint> breakpoints_;
  std::vector<cores::DataWatchpoint> watchpoints_;
  struct BusWatch {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    unsigned thread = 0;
    std::uint32_t address = 0;  // the core's address of `begin`
    cores::WatchKind kind = cores::WatchKind::Write;
  };
  std::vector<BusWatch> busWatches_;
  std::atomic<bool> ownWrites_{false};   // the debugger's own memory writes are no host writes
};

}  // namespace tk::sim::debug
