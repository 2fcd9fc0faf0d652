/*
 * Decides what Dynarmic compiles for the coprocessor instructions of a simulated ARM core. The
 * Compile methods run during translation, but their answer takes effect at execution: a pointer
 * lets compiled code use a register word directly, while a callback runs a function each time. The
 * base class answers with a refusal, which reports the instruction's pc as a fault. The CP15 class
 * picks out the encodings it knows and refuses the rest; its object must outlive the compiled code
 * that holds its addresses.
 */
#include "cores/arm_coprocessors.h"

#include <chrono>

namespace tk::sim::cores {
namespace {

using Dynarmic::A32::CoprocReg;

// Cortex-A15 r2p1, as the start code and newlib expect of the board's cores.
constexpr std::uint32_t kMainId = 0x412FC0F1;
constexpr std::uint32_t kCacheType = 0x8444C004;
// CPACR with CP10 and CP11 open: VFP and NEON are on from the start.
constexpr std::uint32_t kCpacrReset = 0x00F00000;
// SCTLR with the caches and branch prediction on, no alignment checks.
constexpr std::uint32_t kSctlrReset = 0x00C51878;

}  // namespace

// --- every access refused -------------------------------------------------

Dynarmic::A32::Coprocessor::Callback RefusingCoprocessor::Refusal() {
  // The pc has to be taken now, during translation: at execution the callback gets only its Site
  // and two operand words.
  sites_.push_back({&faults_, faults_.TranslatingPc()});
  return Callback{&Refuse, &sites_.back()};
}

std::uint64_t RefusingCoprocessor::Refuse(void* site, std::uint32_t, std::uint32_t) {
  auto* at = static_cast<Site*>(site);
  at->faults->RefusedCoprocessorAccess(at->pc);
  return 0;
}

// Returning a callback, not an empty result, puts the fault off until the program executes the
// instruction; translating it alone stops nothing.
std::optional<Dynarmic::A32::Coprocessor::Callback> RefusingCoprocessor::CompileInternalOperation(
    bool, unsigned, CoprocReg, CoprocReg, CoprocReg, unsigned) {
  return Refusal();
}
Dynarmic::A32::Coprocessor::CallbackOrAccessOneWord RefusingCoprocessor::CompileSendOneWord(bool, unsigned, CoprocReg,
                                                                                            CoprocReg, unsigned) {
  return Refusal();
}
// The CP15 class overrides neither this method nor the load and store ones below, so those
// instructions fault there too.
Dynarmic::A32::Coprocessor::CallbackOrAccessTwoWords RefusingCoprocessor::CompileSendTwoWords(bool, unsigned,
                                                                                              CoprocReg) {
  return Refusal();
}
Dynarmic::A32::Coprocessor::CallbackOrAccessOneWord RefusingCoprocessor::CompileGetOneWord(bool, unsigned, CoprocReg,
                                                                                           CoprocReg, unsigned) {
  return Refusal();
}
Dynarmic::A32::Coprocessor::CallbackOrAccessTwoWords RefusingCoprocessor::CompileGetTwoWords(bool, unsigned,
                                                                                             CoprocReg) {
  return Refusal();
}
std::optional<Dynarmic::A32::Coprocessor::Callback> RefusingCoprocessor::CompileLoadWords(bool, bool, CoprocReg,
                                                                                          std::optional<std::uint8_t>) {
  return Refusal();
}
std::optional<Dynarmic::A32::Coprocessor::Callback> RefusingCoprocessor::CompileStoreWords(
    bool, bool, CoprocReg, std::optional<std::uint8_t>) {
  return Refusal();
}

// --- CP15 -----------------------------------------------------------------

SystemControlCoprocessor::SystemControlCoprocessor(CoprocessorFaults& faults, std::uint32_t mpidr)
    : RefusingCoprocessor(faults), midr_(kMainId), mpidr_(mpidr), ctr_(kCacheType) {
  Reset();
}

// Overwrites the words in place, so addresses already given to compiled code stay valid. The
// identification words keep their values.
void SystemControlCoprocessor::Reset() {
  sctlr_ = kSctlrReset;
  cpacr_ = kCpacrReset;
  for (std::uint32_t& word : thread_id_) word = 0;
  counter_control_ = 0;
}

// Dividing nanoseconds by 10 matches kCounterFrequency: 1 ms is 1,000,000 ns, or 100,000 counts at
// 100 MHz. Reset() doesn't restart the count.
std::uint64_t SystemControlCoprocessor::CounterNow() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) / 10u;
}

// A callback, since the count must be fresh at each execution; a pointer would give a stored word.
std::uint64_t SystemControlCoprocessor::ReadCounter(void*, std::uint32_t, std::uint32_t) { return CounterNow(); }

std::uint64_t SystemControlCoprocessor::Ignore(void*, std::uint32_t, std::uint32_t) { return 0; }

std::optional<Dynarmic::A32::Coprocessor::Callback> SystemControlCoprocessor::CompileInternalOperation(
    bool, unsigned, CoprocReg, CoprocReg, CoprocReg, unsigned) {
  return Refusal();  // CP15 has no CDP operations
}

Dynarmic::A32::Coprocessor::CallbackOrAccessOneWord SystemControlCoprocessor::CompileSendOneWord(
    bool two, unsigned opc1, CoprocReg crn, CoprocReg crm, unsigned opc2) {
  if (two) return Refusal();
  // Writes here are only remembered: a program that clears SCTLR's cache bits reads them back
  // cleared, and nothing else in this class changes.
  if (opc1 == 0 && crn == CoprocReg::C1 && crm == CoprocReg::C0) {
    if (opc2 == 0) return &sctlr_;
    if (opc2 == 2) return &cpacr_;
  }
  // Barriers, cache and branch predictor maintenance, TLB maintenance: the
  // simulated memory is coherent and untranslated, so they change nothing.
  if (opc1 == 0 && (crn == CoprocReg::C7 || crn == CoprocReg::C8)) return Callback{&Ignore, nullptr};
  // opc2 2 to 4 select words 0 to 2, so opc2 3 uses thread_id_[1]; the read side must keep the
  // same mapping.
  if (opc1 == 0 && crn == CoprocReg::C13 && crm == CoprocReg::C0 && opc2 >= 2 && opc2 <= 4) {
    return &thread_id_[opc2 - 2];
  }
  if (opc1 == 0 && crn == CoprocReg::C14 && crm == CoprocReg::C1 && opc2 == 0) return &counter_control_;
  // The timers' compare and control registers: accepted, no interrupt follows.
  if (opc1 == 0 && crn == CoprocReg::C14 && (crm == CoprocReg::C2 || crm == CoprocReg::C3)) return &scratch_;
  // Writes to the identification registers and to CNTFRQ end here, so they fault although reads
  // succeed.
  return Refusal();
}

Dynarmic::A32::Coprocessor::CallbackOrAccessOneWord SystemControlCoprocessor::CompileGetOneWord(
    bool two, unsigned opc1, CoprocReg crn, CoprocReg crm, unsigned opc2) {
  if (two) return Refusal();
  if (opc1 == 0 && crn == CoprocReg::C0 && crm == CoprocReg::C0) {
    switch (opc2) {
      case 0: return &midr_;
      case 1: return &ctr_;
      case 5: return &mpidr_;
      // The zero answer covers only opc1 0 with crm C0; feature registers at crm C1 and above
      // reach the refusal.
      default: return &zero_;  // TCMTR, TLBTR, REVIDR: none of them here
    }
  }
  if (opc1 == 0 && crn == CoprocReg::C1 && crm == CoprocReg::C0) {
    if (opc2 == 0) return &sctlr_;
    if (opc2 == 2) return &cpacr_;
  }
  if (opc1 == 0 && crn == CoprocReg::C13 && crm == CoprocReg::C0 && opc2 >= 2 && opc2 <= 4) {
    return &thread_id_[opc2 - 2];
  }
  if (opc1 == 0 && crn == CoprocReg::C14 && crm == CoprocReg::C0 && opc2 == 0) return &frequency_;
  if (opc1 == 0 && crn == CoprocReg::C14 && crm == CoprocReg::C1 && opc2 == 0) return &counter_control_;
  // These registers share one word, so a read returns the last value written to any of them.
  if (opc1 == 0 && crn == CoprocReg::C14 && (crm == CoprocReg::C2 || crm == CoprocReg::C3)) return &scratch_;
  return Refusal();
}

Dynarmic::A32::Coprocessor::CallbackOrAccessTwoWords SystemControlCoprocessor::CompileGetTwoWords(bool two,
                                                                                                   unsigned opc,
                                                                                                   CoprocReg crm) {
  // CNTPCT (opc 0) and CNTVCT (opc 1): one count, the virtual offset is 0.
  if (!two && crm == CoprocReg::C14 && opc <= 1) return Callback{&ReadCounter, nullptr};
  // Other 64-bit reads fault, including the timers' compare values at opc 2 and 3.
  return Refusal();
}

}  // namespace tk::sim::cores
