// One core of the board with a thread of its own. A start is a request: it
// wakes the thread, which makes the core's model on the first start and
// keeps it for the core's life, prepares it (no translated code of an earlier
// program survives), sets the pc and runs the model in slices, checking its
// stop flag between them. A program ends when the model halts (it has
// written its result and finished bit) or faults; a fault is reported to the
// fault sink and leaves the core stopped. A model that waits sleeps on the
// core's thread until its pause is over, a stop comes, or Wake() says that
// something on the board changed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "cores/core_id.h"
#include "cores/core_model.h"

namespace tk::sim::monitor {

class Core;

// Why a core parked for a debugger.
struct HoldReason {
  enum class Kind : std::uint8_t {
    Held,     // the debugger asked (all-stop, an interrupt)
    Entry,    // a program starts and waits at its entry
    Step,     // one instruction done
    Stopped,  // a breakpoint or a watchpoint: see `stop`
    Faulted,  // the program faulted: see `fault`; it ends when resumed
  } kind = Kind::Held;
  cores::DebugStop stop;
  cores::CoreFault fault;
};

// The debugger attached to a board, told on each core's own thread. While a
// core is parked its model is the debugger's to read and change.
class CoreDebugger {
 public:
  // A program starts on `core` (its model is prepared): the debugger hands
  // the model its debug points; true: park at the entry before the first
  // instruction.
  virtual bool ProgramStarting(Core& core, cores::CoreModel& model) = 0;
  // The core has parked; it stays so until Resume().
  virtual void CoreParked(Core& core, const HoldReason& reason) = 0;
  // The core's program has ended (finished, faulted, stopped by a reset).
  virtual void ProgramEnded(Core& core) = 0;

 protected:
  ~CoreDebugger() = default;
};

// Where a core's program is: its pc (in the core's units) and what it waits
// for (TK_WAIT_...), with the address that wait concerns where known.
struct CoreWhere {
  std::uint32_t pc = 0;
  std::uint32_t wait = TK_WAIT_IDLE;
  std::uint32_t address = 0;
};

enum class CoreState {
  Idle,     // never started, or stopped by a reset
  Running,
  Halted,   // the program ended
  Faulted,  // the program faulted; the core is stopped
};

class Core {
 public:
  using ModelFactory = std::function<std::unique_ptr<cores::CoreModel>(cores::CoreId)>;
  using FaultSink = std::function<void(cores::CoreId, const cores::CoreFault&)>;

  Core(cores::CoreId id, ModelFactory factory, FaultSink faults);
  ~Core();  // stops the program and ends the thread
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Starts the program at `entry`. A core that is running keeps running and
  // the request is refused (false): a start never cuts a program short.
  bool Start(std::uint32_t entry);
  // Asks the program to stop; returns at once.
  void RequestStop();
  // Stops the program and waits until the thread has parked. Called on the
  // core's own thread (the program reset the board), it only asks.
  void Stop();
  // Ends the pause of a waiting program at once: what it waits for may be
  // there now. Cheap when the core does not wait.
  void Wake();

  // Arms the program's guards (CoreModel::Guard). Only the program itself
  // does, on the core's own thread; a write of anyone else changes nothing.
  void Guard(std::uint32_t stackLimit, bool nullGuard);
  // Asks where the program is. `answer` is called once: at once for a core
  // that runs no program or is parked, else on the core's thread as soon as
  // its slice ends (a waiting core wakes for it).
  using WhereAnswer = std::function<void(const CoreWhere&)>;
  void AskWhere(WhereAnswer answer);

  // Asks the core's thread to build its model now, while it has nothing to
  // run, rather than at the first start: building the ARM engine takes tens
  // of milliseconds that a program's start would otherwise wait for.
  void BuildModel();

  // For the profiler: the running program's published pc (CoreModel), 0
  // while no program runs or it waits; and the request to publish one.
  std::uint64_t PublishedPc() const;
  void AskPc();
  // The debugger: null for none. A core that is parked goes on when the
  // debugger goes. Without one, nothing of the debugging costs a slice.
  void Attach(CoreDebugger* debugger);
  // Asks a running program to park for the debugger; returns at once.
  void Hold();
  // Whether the core is parked (or not running at all); waits at most `timeout`.
  bool WaitParked(std::chrono::milliseconds timeout) const;
  bool Parked() const;
  // Goes on from the park: one instruction, or on until the next stop.
  enum class Resume : std::uint8_t { None, Continue, Step };
  void ResumeFromPark(Resume how);
  // Calls `use` with the model while the core is parked or runs no program,
  // under the core's lock, so that the core cannot go on or start a program
  // meanwhile; false (and no call) when it runs, or has no model yet.
  bool WithModel(const std::function<void(cores::CoreModel&)>& use);
  // What was translated from [address, address + length) of the core's
  // memory must go: at once while the core is parked or idle, else by the
  // core's own thread before its next slice. Never while the model runs.
  void DropTranslatedCode(std::uint32_t address, std::uint32_t length);
  // Whether the core has ever held a program.
  bool EverStarted() const;
  // Whether the calling thread is a core's own.
  static bool OnCoreThread();

  CoreState State() const;
  cores::CoreId Id() const { return id_; }
  // Waits until the core is no longer running; false if `timeout` passed first.
  bool WaitUntilStopped(std::chrono::milliseconds timeout) const;

 private:
  void Run();
  void RunProgram(std::uint32_t entry);
  void TraceSlice(const cores::SliceResult& slice, std::uint64_t sliceBegan);
  // Answers a pending AskWhere from the core's thread; called with `lock` held.
  void AnswerWhere(std::unique_lock<std::mutex>& lock, const cores::CoreModel* model, std::uint32_t wait);
  CoreWhere WhereStopped() const;
  // Drops the pending translated code; on the core's thread, `lock` held.
  void DropPendingCode(cores::CoreModel& model);
  // Parks for the debugger; returns how to go on (None: the program stops).
  Resume Park(std::unique_lock<std::mutex>& lock, const HoldReason& reason);

  const cores::CoreId id_;
  const ModelFactory factory_;
  const FaultSink faults_;

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  bool quit_ = false;
  bool startPending_ = false;
  bool buildPending_ = false;
  bool stopPending_ = false;
  bool woken_ = false;
  std::atomic<bool> waiting_{false};
  std::uint32_t entry_ = 0;
  CoreState state_ = CoreState::Idle;
  std::unique_ptr<cores::CoreModel> model_;  // made on the first start, used by the core's thread
  cores::CoreModel* running_ = nullptr;      // while a program runs, for Interrupt()
  const unsigned track_;         // the core's track on the run's timeline
  std::uint64_t waitBegan_ = 0;  // the wait on the timeline so far (0: none)
  cores::SliceResult waitSlice_;  // the slice that began it: what it waits for, and where
  CoreDebugger* debugger_ = nullptr;
  bool holdPending_ = false;
  bool parked_ = false;
  bool parking_ = false;  // parks once the debugger has heard why
  bool everStarted_ = false;
  Resume resume_ = Resume::None;
  // Code to drop before the next slice (DropTranslatedCode on a running core).
  bool dropPending_ = false;
  std::uint32_t dropBegin_ = 0;
  std::uint32_t dropEnd_ = 0;  // inclusive
  WhereAnswer whereAsked_;
  std::thread thread_;
};

}  // namespace tk::sim::monitor
