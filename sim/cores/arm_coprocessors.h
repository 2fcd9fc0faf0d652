// The coprocessor registers an ARM core of the board answers: CP15's
// identification (MIDR, MPIDR per core), CPACR, the thread ID registers, the
// barrier and cache maintenance operations (no-ops on this board), and the
// generic timer (CNTFRQ, CNTKCTL, CNTPCT/CNTVCT from the host's monotonic
// clock). Every other encoding of every coprocessor, CP14 and the
// implementation-defined ones included, is an undefined instruction of the
// program: the engine calls back, and the core stops on a fault at the
// instruction's own pc (which the translation told us beforehand).
#pragma once

#include <array>  // before the engine's header, which uses it without including it
#include <cstdint>
#include <deque>
#include <memory>

#include <dynarmic/interface/A32/coprocessor.h>

namespace tk::sim::cores {

// Where a refused coprocessor access goes: the pc of the instruction.
class CoprocessorFaults {
 public:
  virtual ~CoprocessorFaults() = default;
  // Called during translation, before each instruction: the pc a refusal
  // compiled next belongs to.
  virtual std::uint32_t TranslatingPc() const = 0;
  // Called when the program executes a refused access.
  virtual void RefusedCoprocessorAccess(std::uint32_t pc) = 0;
};

// A coprocessor that answers no encoding: every access is an undefined instruction.
class RefusingCoprocessor : public Dynarmic::A32::Coprocessor {
 public:
  using CoprocReg = Dynarmic::A32::CoprocReg;

  explicit RefusingCoprocessor(CoprocessorFaults& faults) : faults_(faults) {}

  std::optional<Callback> CompileInternalOperation(bool, unsigned, CoprocReg, CoprocReg, CoprocReg,
                                                   unsigned) override;
  CallbackOrAccessOneWord CompileSendOneWord(bool, unsigned, CoprocReg, CoprocReg, unsigned) override;
  CallbackOrAccessTwoWords CompileSendTwoWords(bool, unsigned, CoprocReg) override;
  CallbackOrAccessOneWord CompileGetOneWord(bool, unsigned, CoprocReg, CoprocReg, unsigned) override;
  CallbackOrAccessTwoWords CompileGetTwoWords(bool, unsigned, CoprocReg) override;
  std::optional<Callback> CompileLoadWords(bool, bool, CoprocReg, std::optional<std::uint8_t>) override;
  std::optional<Callback> CompileStoreWords(bool, bool, CoprocReg, std::optional<std::uint8_t>) override;

 protected:
  // A callback that stops the core at the instruction being translated.
  Callback Refusal();

 private:
  struct Site {
    CoprocessorFaults* faults;
    std::uint32_t pc;
  };
  static std::uint64_t Refuse(void* site, std::uint32_t, std::uint32_t);

  CoprocessorFaults& faults_;
  std::deque<Site> sites_;  // stable addresses: compiled code holds them
};

// CP15 and the generic timer of one core.
class SystemControlCoprocessor final : public RefusingCoprocessor {
 public:
  SystemControlCoprocessor(CoprocessorFaults& faults, std::uint32_t mpidr);

  // The registers a program may set, back to their reset values.
  void Reset();

  std::optional<Callback> CompileInternalOperation(bool, unsigned, CoprocReg, CoprocReg, CoprocReg,
                                                   unsigned) override;
  CallbackOrAccessOneWord CompileSendOneWord(bool two, unsigned opc1, CoprocReg crn, CoprocReg crm,
                                             unsigned opc2) override;
  CallbackOrAccessOneWord CompileGetOneWord(bool two, unsigned opc1, CoprocReg crn, CoprocReg crm,
                                            unsigned opc2) override;
  CallbackOrAccessTwoWords CompileGetTwoWords(bool two, unsigned opc, CoprocReg crm) override;

  // The counter's frequency: the host's monotonic clock in units of 10 ns.
  static constexpr std::uint32_t kCounterFrequency = 100'000'000;
  static std::uint64_t CounterNow();

 private:
  static std::uint64_t ReadCounter(void*, std::uint32_t, std::uint32_t);
  static std::uint64_t Ignore(void*, std::uint32_t, std::uint32_t);

  // Read-only identification.
  std::uint32_t midr_;
  std::uint32_t mpidr_;
  std::uint32_t ctr_;
  std::uint32_t frequency_ = kCounterFrequency;
  std::uint32_t zero_ = 0;
  // Registers a program writes and reads back.
  std::uint32_t sctlr_ = 0;
  std::uint32_t cpacr_ = 0;
  std::uint32_t thread_id_[3] = {};
  std::uint32_t counter_control_ = 0;
  std::uint32_t scratch_ = 0;  // writes that change nothing here land in this word
};

}  // namespace tk::sim::cores
