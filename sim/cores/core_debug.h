// What a debugger reaches of a core model while the core's thread has
// parked it: the registers, one instruction at a time, and the code
// breakpoints and data watchpoints it should stop at. The program's memory
// is never patched for a breakpoint: the model stops there by itself.
#pragma once

#include <cstdint>
#include <vector>

namespace tk::sim::cores {

struct CodeBreakpoint {
  std::uint32_t address = 0;
  bool thumb = false;  // ARM: a Thumb instruction (a halfword address)
  friend bool operator==(const CodeBreakpoint&, const CodeBreakpoint&) = default;
};

enum class WatchKind : std::uint8_t { Write, Read, Access };

struct DataWatchpoint {
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  WatchKind kind = WatchKind::Write;
  friend bool operator==(const DataWatchpoint&, const DataWatchpoint&) = default;
};

// Why a model stopped for the debugger.
struct DebugStop {
  enum class Kind : std::uint8_t { None, Breakpoint, Watchpoint } kind = Kind::None;
  std::uint32_t address = 0;  // the watched address the access touched
  WatchKind watch = WatchKind::Write;
};

class CoreDebug {
 public:
  // The register words in the model's order (ArmCore: r0..r15, cpsr, the 64
  // words of s0..s63, fpscr; VxCore: r0..r15, pc).
  virtual std::vector<std::uint32_t> ReadRegisters() const = 0;
  // False when the register is not there (or cannot change, as VX r0).
  virtual bool WriteRegister(unsigned index, std::uint32_t value) = 0;
  virtual std::uint32_t ProgramCounter() const = 0;
  // Why the last slice or step ended Stopped.
  virtual DebugStop LastStop() const = 0;
  // Replaces the breakpoints and watchpoints; they survive Prepare().
  virtual void SetDebugPoints(const std::vector<CodeBreakpoint>& breakpoints,
                              const std::vector<DataWatchpoint>& watchpoints) = 0;
  // The debugger wrote [address, address + length) of the core's memory:
  // what was derived from it (translated code) must go.
  virtual void MemoryChanged(std::uint32_t address, std::uint32_t length) = 0;

 protected:
  ~CoreDebug() = default;
};

}  // namespace tk::sim::cores
