// What a core's thread drives: one processor model, run in bounded slices.
// A model sees the board only through its CoreView, its DevicePort and the
// BoardServices; it never calls the driver, the board host, the interrupt
// line or another core.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cores/core_debug.h"
#include "tk40912/board_map.h"

namespace tk::sim::cores {

// Why a core stopped on its own accord.
struct CoreFault {
  std::uint32_t pc = 0;
  std::uint32_t address = 0;  // the address the fault concerns (the pc for an instruction fault)
  std::string cause;          // "undefined instruction", "read of unmapped address", ...
  std::uint32_t code = TK_FAULT_OTHER;  // TK_FAULT_..., when the cause has a number

  // A fault of a numbered cause, told in that cause's words.
  static CoreFault Of(std::uint32_t code, std::uint32_t pc, std::uint32_t address) {
    return CoreFault{pc, address, tk_fault_cause_text(code), code};
  }
};

enum class SliceEnd {
  Running,  // the budget ran out; call again
  Waiting,  // the program waits (sleep, barrier poll): call again after `pause`
  Halted,   // the program has ended (or waits for an event that never comes)
  Faulted,  // see `fault`
  Stopped,  // at a debugger's breakpoint or watchpoint, before the instruction: Debug()->LastStop()
};

struct SliceResult {
  SliceEnd end = SliceEnd::Running;
  std::chrono::microseconds pause{0};  // for Waiting
  CoreFault fault;                     // for Faulted
  const char* waitsFor = "wait";       // for Waiting: what the program waits for (for the timeline)
  std::uint32_t wait = TK_WAIT_EVENT;  // for Waiting: the same as a TK_WAIT_... code
  // For Waiting, what the timeline says of the wait: the pc of the
  // instruction that waits, and by kind the barrier's first offered word,
  // the host I/O service's number, the sleep's microseconds asked, or the
  // address a `wfe` loop watches (with `watched` set: not always known).
  std::uint32_t waitPc = 0;
  std::uint32_t waitValue = 0;
  bool watched = false;
};

class CoreModel {
 public:
  virtual ~CoreModel() = default;
  // Called on the core's own thread before a program runs: drops everything
  // the model derived from memory (translated code), resets the registers and
  // sets the program counter to `entry`.
  virtual void Prepare(std::uint32_t entry) = 0;
  // Runs one slice of the program. A model that counts instructions (an
  // interpreter) runs about `budget` of them at most; a model that chains
  // translated code at full speed runs until the program waits, ends or
  // faults. Either kind ends its slice soon after Interrupt().
  virtual SliceResult RunSlice(std::uint64_t budget) = 0;
  // Called from another thread while RunSlice runs: end the slice soon.
  virtual void Interrupt() {}
  // Called on the core's own thread when the program's start code hands
  // over to main: from now on, stop the program on an access below its
  // stack's guard band (`stackLimit`, 0: none) and, with `nullGuard`, on an
  // access to the first bytes of the map. A model without guards ignores it.
  virtual void Guard(std::uint32_t /*stackLimit*/, bool /*nullGuard*/) {}
  // For the profiler, from any thread: a recent pc of the running program in
  // the low 32 bits, and above them a count that moves whenever a newer pc
  // was published (0: none yet).
  virtual std::uint64_t PublishedPc() const { return 0; }
  // Asks a model that publishes its pc only on request to do so soon.
  virtual void AskPc() {}
  // Runs one instruction (a waiting one may need more than one call).
  virtual SliceResult Step() { return RunSlice(1); }
  // What a debugger reaches of the model (none: the model cannot be
  // debugged); used on the core's thread or while that thread has parked.
  virtual CoreDebug* Debug() { return nullptr; }
};

}  // namespace tk::sim::cores
