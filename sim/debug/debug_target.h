// What the gdb protocol reaches of the board: threads (the cores with a
// program), their registers and memory, debug points and the monitor
// commands. The protocol sees only this, so that it is tested with no board.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cores/core_debug.h"
#include "debug/target_description.h"
#include "monitor/core.h"

namespace tk::sim::debug {

// A stop (or the end of every program) that the debugger has to hear of.
struct StopEvent {
  unsigned thread = 0;
  monitor::HoldReason reason;
  bool exited = false;  // every thread's program has ended
};

// How the threads go on from a stop: `step` runs one instruction (0: none),
// the threads of `run` run on, and every other thread too when `others`.
struct ResumeRequest {
  unsigned step = 0;
  std::vector<unsigned> run;
  bool others = false;
  friend bool operator==(const ResumeRequest&, const ResumeRequest&) = default;
};

class DebugTarget {
 public:
  virtual CoreKind Kind() const = 0;
  // The threads, in order; never empty.
  virtual std::vector<unsigned> Threads() const = 0;
  virtual bool HasThread(unsigned thread) const = 0;
  virtual std::string ThreadName(unsigned thread) const = 0;

  // The model's register words (at least what the description places), or
  // nothing for no such thread.
  virtual std::optional<std::vector<std::uint32_t>> Registers(unsigned thread) = 0;
  virtual bool WriteRegister(unsigned thread, unsigned word, std::uint32_t value) = 0;
  // Bytes from the thread's `address`; fewer when its map ends there.
  virtual std::vector<std::uint8_t> ReadMemory(unsigned thread, std::uint32_t address, std::uint32_t length) = 0;
  // All the bytes or none of them.
  virtual bool WriteMemory(unsigned thread, std::uint32_t address, const std::vector<std::uint8_t>& bytes) = 0;

  virtual bool AddBreakpoint(const cores::CodeBreakpoint& point) = 0;
  virtual bool RemoveBreakpoint(std::uint32_t address) = 0;
  virtual bool AddWatchpoint(const cores::DataWatchpoint& point) = 0;
  virtual bool RemoveWatchpoint(const cores::DataWatchpoint& point) = 0;

  // The monitor commands' lines.
  virtual std::string CoresReport() const = 0;
  virtual std::string FaultReport(unsigned thread) const = 0;
  virtual void ResetBoard() = 0;

 protected:
  ~DebugTarget() = default;
};

}  // namespace tk::sim::debug
