// The board as one debugged target, all-stop: when one core stops for the
// debugger (a breakpoint, a watchpoint, a step, a fault, an interrupt),
// every core of the board is held; a resume lets the threads it names go on.
// Stops of several cores at once are told one at a time: the others stay
// pending until their thread is resumed, and then are told without running
// it (a breakpoint stop whose breakpoint has gone meanwhile is dropped), as
// gdb expects of an all-stop target. Threads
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
#include "debug/debug_target.h"
#include "debug/target_description.h"
#include "hw/board_bus.h"
#include "monitor/monitor.h"

namespace tk::sim::debug {

class BoardDebugger final : public DebugTarget, public monitor::CoreDebugger, private hw::WriteWatch {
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
  // Lets the threads of `request` go on, unless a stop of one of them is
  // pending: then nothing runs and TakeStop gives that stop.
  void Resume(const ResumeRequest& request);
  void Resume(unsigned step, bool others) { Resume(ResumeRequest{step, {}, others}); }
  // The next stop of a thread that was resumed (or the end of every program).
  std::optional<StopEvent> TakeStop();
  bool StopWaiting();

  CoreKind Kind() const override { return kind_; }
  std::vector<unsigned> Threads() const override;
  bool HasThread(unsigned thread) const override;
  bool ThreadParked(unsigned thread) const {
    return thread != 0 && thread <= monitor::Monitor::kCoreCount && monitor_.CoreAt(thread - 1).Parked();
  }
  std::string ThreadName(unsigned thread) const override;

  // Registers and memory of a thread's core (false/empty when it has none):
  // the model's register words, at least kMostRegisterWords of them.
  static constexpr std::size_t kMostRegisterWords = 82;
  std::optional<std::vector<std::uint32_t>> Registers(unsigned thread) override;
  bool WriteRegister(unsigned thread, unsigned word, std::uint32_t value) override;
  // Bytes from the core's `address` (VX: a word address); fewer when the
  // view ends.
  std::vector<std::uint8_t> ReadMemory(unsigned thread, std::uint32_t address, std::uint32_t length) override;
  bool WriteMemory(unsigned thread, std::uint32_t address, const std::vector<std::uint8_t>& bytes) override;

  bool AddBreakpoint(const cores::CodeBreakpoint& point) override;
  bool RemoveBreakpoint(std::uint32_t address) override;
  // Refused (false) when wider than kMostWatchedBytes, past the end of the
  // address space, or beyond kMostWatchpoints.
  static constexpr std::uint32_t kMostWatchedBytes = 0x1000;
  static constexpr std::size_t kMostWatchpoints = 64;
  bool AddWatchpoint(const cores::DataWatchpoint& point) override;
  bool RemoveWatchpoint(const cores::DataWatchpoint& point) override;

  // The lines of the monitor commands.
  std::string CoresReport() const override;
  std::string FaultReport(unsigned thread) const override;
  void ResetBoard() override;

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
  // Whether a pending stop may be told now: its thread was resumed. Called
  // with lock_ held.
  bool Tellable(const StopEvent& event) const;
  // Drops the pending breakpoint stops of the resumed threads whose
  // breakpoint is gone: such a thread simply goes on.
  void DropStaleStops();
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
  ResumeRequest resumed_{0, {}, true};  // the last resume: whose stops may be told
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
