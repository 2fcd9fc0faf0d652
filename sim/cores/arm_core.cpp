#include "cores/arm_core.h"

#include <dynarmic/interface/A32/a32.h>
#include <dynarmic/interface/A32/config.h>
#include <dynarmic/interface/exclusive_monitor.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cores/arm_coprocessors.h"
#include "cores/core_address_space.h"
#include "tk40912/rpc.h"

namespace tk::sim::cores {
namespace {

using Dynarmic::HaltReason;
using Dynarmic::A32::Exception;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kThumbBit = 1u << 5;  // CPSR.T
// Supervisor mode with interrupts masked: how the board's cores leave reset.
constexpr std::uint32_t kResetCpsr = 0x000001D3;
constexpr std::uint32_t kPageSize = 1u << Dynarmic::A32::UserConfig::PAGE_BITS;
constexpr std::uint32_t kPageMask = kPageSize - 1;
// Translated code per core; the board's programs are small.
constexpr std::size_t kCodeCacheBytes = 64u << 20;

// Why Run returned, besides a fault.
constexpr HaltReason kInterrupted = HaltReason::UserDefined1;  // Interrupt(), from any thread
constexpr HaltReason kModelStop = HaltReason::UserDefined2;    // a wfi, a wfe or a fault
constexpr HaltReason kPcAsked = HaltReason::UserDefined3;      // AskPc(): publish the pc and go on

// Instructions of one slice while watchpoints make the core run them one at a time.
constexpr unsigned kWatchedSliceSteps = 20000;

// The engine translates a block until a branch, and its work grows with the
// square of a run of conditional instructions: a jump into data that decodes
// as one (0x01A00000 "moveq r0, r0" over 128 KiB) kept a core in
// translation for over a minute, where no stop could reach it. Compiled code
// has runs of a few; a block ends after this many, and the program goes on
// in the next one.
constexpr unsigned kLongestConditionalRun = 64;

// Less work than this between two `wfe` at one pc is a wait that found nothing new.
constexpr std::chrono::microseconds kIdleWaitRun{1000};

// Cortex-A15 VFP identification, for the program that reads it.
constexpr std::uint32_t kFpsid = 0x410430F0;
constexpr std::uint32_t kMvfr0 = 0x10110222;
constexpr std::uint32_t kMvfr1 = 0x11111111;
constexpr std::uint32_t kFpexcEnabled = 0x40000000;

}  // namespace

// The breakpoint instructions that translation sees in place of the word at
// a debugger's breakpoint (the memory itself keeps its word).
constexpr std::uint32_t kArmBreakpoint = 0xE1200070;  // bkpt #0
constexpr std::uint32_t kThumbBreakpoint = 0xBE00;    // bkpt #0, a halfword

// Register words of the debugger's view: r0..r15, cpsr, s0..s63, fpscr.
constexpr unsigned kCpsrIndex = 16;
constexpr unsigned kExtIndex = 17;
constexpr unsigned kFpscrIndex = kExtIndex + 64;

class ArmCore::Engine final : public Dynarmic::A32::UserCallbacks, public CoprocessorFaults, public CoreDebug {
 public:
  Engine(CoreId id, CoreView view, hw::BusMemory& memory, DevicePort& devices, ArmExclusives& exclusives)
      : id_(id),
        memory_(memory),
        devices_(devices),
        exclusives_(exclusives),
        view_(std::move(view)),
        space_(view_, memory),
        pages_(NewPageTable()),
        cp15_(std::make_shared<SystemControlCoprocessor>(*this, MultiprocessorId(id))) {
    Dynarmic::A32::UserConfig config;
    config.callbacks = this;
    config.processor_id = ArmExclusives::ProcessorOf(id);
    config.global_monitor = &exclusives.Monitor();
    config.arch_version = Dynarmic::A32::ArchVersion::v7;
    // Loads and stores go straight to the core's address space; an
    // instruction whose access trapped there (a device page) is translated
    // again to go through the page table, whose device pages are empty and
    // lead to the callbacks.
    config.fastmem_pointer = space_.base();
    config.page_table = pages_.get();
    // An access that straddles two pages goes to the callbacks, which know
    // whether the second page is memory at all.
    config.detect_misaligned_access_via_page_table = 16 | 32 | 64;
    config.only_detect_misalignment_via_page_table_on_page_boundary = true;
    auto refusing = std::make_shared<RefusingCoprocessor>(*this);
    for (auto& coprocessor : config.coprocessors) coprocessor = refusing;
    config.coprocessors[15] = cp15_;
    config.hook_hint_instructions = true;
    // A fault stops the core at the instruction that made the access, with
    // the registers from before it. The price: the engine then keeps every
    // register in its state block across memory accesses (its get/set
    // elimination is off), about an eighth of its speed on compute code.
    config.check_halt_on_memory_access = true;
    config.enable_cycle_counting = false;
    config.always_little_endian = true;
    config.code_cache_size = kCodeCacheBytes;
    jit_ = std::make_unique<Dynarmic::A32::Jit>(config);
  }

  void Prepare(std::uint32_t entry) {
    jit_->ClearCache();
    blockCuts_.clear();
    continueAt_.reset();
    conditionalRun_ = 0;
    jit_->Reset();
    jit_->ClearHalt(kInterrupted | kModelStop | kPcAsked | HaltReason::MemoryAbort);
    jit_->ClearExclusiveState();
    exclusives_.Monitor().ClearProcessor(ArmExclusives::ProcessorOf(id_));
    jit_->Regs().fill(0);
    jit_->ExtRegs().fill(0);
    jit_->Regs()[15] = entry & ~1u;
    jit_->SetCpsr(kResetCpsr | ((entry & 1u) != 0 ? kThumbBit : 0u));
    jit_->SetFpscr(0);
    cp15_->Reset();
    fpexc_ = kFpexcEnabled;
    waitStreak_ = 0;
    lastWaited_ = false;
    Unguard();
    prepared_ = true;
  }

  // The program's guards: its first bytes (when `nullGuard`) and the band
  // below `stackLimit`. Their pages leave the address space and the page
  // table, so that every access there comes to the callbacks, which stop the
  // core before an access inside a guard.
  void Guard(std::uint32_t stackLimit, bool nullGuard) {
    Unguard();
    if (nullGuard) nullGuardEnd_ = TK_NULL_GUARD_BYTES;
    if (stackLimit >= TK_STACK_GUARD_BYTES) {
      stackGuardBegin_ = stackLimit - TK_STACK_GUARD_BYTES;
      stackGuardEnd_ = stackLimit;
    }
    ForEachGuardedPage([this](std::uint32_t page) {
      (*pages_)[page] = nullptr;
      space_.SetAccessible(page << 12, false);
    });
  }

  SliceResult RunSlice() {
    if (!watchpoints_.empty()) return RunWith([this] { RunWatched(kWatchedSliceSteps); });
    // A halt that only asks for the pc resumes at once.
    return RunWith([this] {
      while (jit_->Run() == kPcAsked && stop_ == Stop::None && !fault_ && !debugStop_) PublishPc();
    });
  }
  SliceResult Step() {
    if (!watchpoints_.empty()) return RunWith([this] { RunWatched(1); });
    return RunWith([this] { jit_->Step(); });
  }

  // While watchpoints are set the program runs an instruction at a time,
  // each after a copy of the registers: a watched access halts the engine in
  // the middle of its instruction, which may already have moved its base
  // register, and the stop must show the state from before the instruction.
  void RunWatched(unsigned steps) {
    for (unsigned i = 0; i < steps; ++i) {
      const Registers before = SaveRegisters();
      const HaltReason reason = jit_->Step();
      if (debugStop_) {
        RestoreRegisters(before);
        return;
      }
      if (stop_ != Stop::None || fault_ || Dynarmic::Has(reason, kInterrupted)) return;
      if (Dynarmic::Has(reason, kPcAsked)) PublishPc();
    }
  }

  struct Registers {
    std::array<std::uint32_t, 16> core;
    std::array<std::uint32_t, 64> extension;
    std::uint32_t cpsr;
    std::uint32_t fpscr;
  };
  Registers SaveRegisters() const { return {jit_->Regs(), jit_->ExtRegs(), jit_->Cpsr(), jit_->Fpscr()}; }
  void RestoreRegisters(const Registers& saved) {
    jit_->Regs() = saved.core;
    jit_->ExtRegs() = saved.extension;
    jit_->SetCpsr(saved.cpsr);
    jit_->SetFpscr(saved.fpscr);
  }

  // --- the debugger's view ------------------------------------------------

  std::vector<std::uint32_t> ReadRegisters() const override {
    std::vector<std::uint32_t> words(jit_->Regs().begin(), jit_->Regs().end());
    words.push_back(jit_->Cpsr());
    words.insert(words.end(), jit_->ExtRegs().begin(), jit_->ExtRegs().end());
    words.push_back(jit_->Fpscr());
    return words;
  }

  bool WriteRegister(unsigned index, std::uint32_t value) override {
    if (index < kCpsrIndex) {
      jit_->Regs()[index] = value;
    } else if (index == kCpsrIndex) {
      jit_->SetCpsr(value);
    } else if (index < kFpscrIndex) {
      jit_->ExtRegs()[index - kExtIndex] = value;
    } else if (index == kFpscrIndex) {
      jit_->SetFpscr(value);
    } else {
      return false;
    }
    return true;
  }

  std::uint32_t ProgramCounter() const override { return jit_->Regs()[15]; }
  DebugStop LastStop() const override { return lastStop_; }

  void SetDebugPoints(const std::vector<CodeBreakpoint>& breakpoints,
                      const std::vector<DataWatchpoint>& watchpoints) override {
    // Code translated with the old breakpoints, or without the new ones, goes.
    for (const CodeBreakpoint& point : breakpoints_) jit_->InvalidateCacheRange(point.address & ~3u, 4);
    for (const CodeBreakpoint& point : breakpoints) jit_->InvalidateCacheRange(point.address & ~3u, 4);
    breakpoints_ = breakpoints;
    // A watched page leaves the page table, so that every access to it comes
    // to the callbacks, which look at the watchpoints.
    const std::vector<DataWatchpoint> old = std::exchange(watchpoints_, watchpoints);
    for (const DataWatchpoint& point : old) ForEachPage(point, [this](std::uint32_t page) { MapPage(page); });
    // A watched page leaves the address space and the page table, so that
    // every access there comes to the callbacks, which know the watchpoints.
    for (const DataWatchpoint& point : watchpoints_) {
      ForEachPage(point, [this](std::uint32_t page) {
        (*pages_)[page] = nullptr;
        space_.SetAccessible(page << 12, false);
      });
    }
  }

  std::uint32_t LinkRegister() const { return jit_->Regs()[14]; }

  void MemoryChanged(std::uint32_t address, std::uint32_t length) override {
    jit_->InvalidateCacheRange(address, length);
  }

  // --- running ------------------------------------------------------------

  template <typename Run>
  SliceResult RunWith(Run&& run) {
    if (!prepared_) return {SliceEnd::Halted, {}, {}};
    stop_ = Stop::None;
    fault_.reset();
    debugStop_.reset();
    const Clock::time_point began = Clock::now();
    run();
    if (debugStop_) {
      // Before the instruction: a breakpoint put the pc back on it, and a
      // watched access halted the engine there.
      lastStop_ = *debugStop_;
      return {SliceEnd::Stopped, {}, {}};
    }
    if (fault_) {
      SliceResult result{SliceEnd::Faulted, {}, *fault_};
      // A data access stops the engine at the faulting instruction itself.
      if (faultPcFromEngine_) result.fault.pc = jit_->Regs()[15];
      prepared_ = false;
      return result;
    }
    switch (stop_) {
      case Stop::Ended: prepared_ = false; return {SliceEnd::Halted, {}, {}};
      case Stop::Waiting: return WaitAt(NextPause(Clock::now() - began));
      case Stop::None: break;
    }
    lastWaited_ = false;
    return {SliceEnd::Running, {}, {}};
  }

  void Interrupt() { jit_->HaltExecution(kInterrupted); }
  void AskPc() { jit_->HaltExecution(kPcAsked); }
  std::uint64_t PublishedPc() const { return published_.load(std::memory_order_relaxed); }
  void PublishPc() {
    jit_->ClearHalt(kPcAsked);
    published_.store(((published_.load(std::memory_order_relaxed) >> 32) + 1) << 32 | jit_->Regs()[15],
                     std::memory_order_relaxed);
  }

  // --- memory -------------------------------------------------------------

  std::optional<std::uint32_t> MemoryReadCode(Dynarmic::A32::VAddr address) override {
    std::optional<std::uint32_t> word = CodeWord(address);
    // Memory nothing ever wrote reads 0, which is a valid instruction that
    // does nothing: a jump there would translate and run its zeros for ever.
    // The block ends before such a word, and running it stops the core.
    if (word && *word == 0) return std::nullopt;
    if (word && CutsBlock(address, *word)) return std::nullopt;
    if (word && !breakpoints_.empty()) *word = WithBreakpoints(address, *word);
    return word;
  }
  // The word of memory, as the program wrote it.
  std::optional<std::uint32_t> CodeWord(Dynarmic::A32::VAddr address) {
    if (std::uint8_t* page = (*pages_)[address >> 12]) return Load<std::uint32_t>(page + (address & kPageMask));
    const Region* region = nullptr;
    const std::uint8_t* bytes = MemoryAt(address, 4, region);
    if (bytes == nullptr) return std::nullopt;  // raised when executed
    return Load<std::uint32_t>(bytes);
  }
  std::uint8_t MemoryRead8(Dynarmic::A32::VAddr address) override { return Read<std::uint8_t>(address); }
  std::uint16_t MemoryRead16(Dynarmic::A32::VAddr address) override { return Read<std::uint16_t>(address); }
  std::uint32_t MemoryRead32(Dynarmic::A32::VAddr address) override { return Read<std::uint32_t>(address); }
  std::uint64_t MemoryRead64(Dynarmic::A32::VAddr address) override { return Read<std::uint64_t>(address); }
  void MemoryWrite8(Dynarmic::A32::VAddr address, std::uint8_t value) override { Write(address, value); }
  void MemoryWrite16(Dynarmic::A32::VAddr address, std::uint16_t value) override { Write(address, value); }
  void MemoryWrite32(Dynarmic::A32::VAddr address, std::uint32_t value) override { Write(address, value); }
  void MemoryWrite64(Dynarmic::A32::VAddr address, std::uint64_t value) override { Write(address, value); }
  bool MemoryWriteExclusive8(Dynarmic::A32::VAddr address, std::uint8_t value, std::uint8_t expected) override {
    return WriteExclusive(address, value, expected);
  }
  bool MemoryWriteExclusive16(Dynarmic::A32::VAddr address, std::uint16_t value, std::uint16_t expected) override {
    return WriteExclusive(address, value, expected);
  }
  bool MemoryWriteExclusive32(Dynarmic::A32::VAddr address, std::uint32_t value, std::uint32_t expected) override {
    return WriteExclusive(address, value, expected);
  }
  bool MemoryWriteExclusive64(Dynarmic::A32::VAddr address, std::uint64_t value, std::uint64_t expected) override {
    return WriteExclusive(address, value, expected);
  }

  // --- instructions the engine hands back ---------------------------------

  // The engine tells the pc past the instruction it translates next; every
  // coprocessor instruction is four bytes long, in Thumb state too.
  void PreCodeTranslationHook(bool, Dynarmic::A32::VAddr pc, Dynarmic::A32::IREmitter&) override {
    translatingPc_ = pc - 4;
  }

  void InterpreterFallback(Dynarmic::A32::VAddr pc, std::size_t count) override {
    // Only CPS comes here from the board's programs: interrupts and modes do
    // not exist on this board, so it changes nothing.
    const bool thumb = (jit_->Cpsr() & kThumbBit) != 0;
    Dynarmic::A32::VAddr at = pc;
    for (std::size_t i = 0; i < count; ++i) {
      const std::optional<unsigned> size = ChangeProcessorStateAt(at, thumb);
      if (!size) {
        StopOn(at, TK_FAULT_UNDEFINED);
        return;
      }
      at += *size;
    }
    jit_->Regs()[15] = at;
  }

  void CallSVC(std::uint32_t) override {
    // The engine has moved the pc past the call.
    const bool thumb = (jit_->Cpsr() & kThumbBit) != 0;
    StopOn(jit_->Regs()[15] - (thumb ? 2u : 4u), TK_FAULT_SUPERVISOR_CALL);
  }

  void ExceptionRaised(Dynarmic::A32::VAddr pc, Exception exception) override {
    switch (exception) {
      case Exception::WaitForInterrupt:
        // Nothing on this board interrupts a core: the program is done.
        stop_ = Stop::Ended;
        jit_->HaltExecution(kModelStop);
        return;
      case Exception::WaitForEvent:
        stop_ = Stop::Waiting;
        waitPc_ = pc;
        jit_->HaltExecution(kModelStop);
        return;
      case Exception::NoExecuteFault: {
        if (blockCuts_.count(pc) != 0 && CodeWord(pc).value_or(0) != 0) {
          // A block that ended early: the program goes on at the instruction
          // the engine has passed, translated as the start of a block.
          continueAt_ = pc;
          jit_->Regs()[15] = pc;
          return;
        }
        const Region* region = FindRegion(view_, pc, 2);
        if (region != nullptr && region->kind == RegionKind::Memory) {
          // Only a word of zeros, never written, is refused as code here.
          StopOn(pc, TK_FAULT_FETCH_UNWRITTEN, CallerOf(jit_->Regs()[14]));
          return;
        }
        StopOn(pc, region != nullptr && region->kind == RegionKind::Device ? TK_FAULT_FETCH_REGISTERS
                                                                           : TK_FAULT_FETCH_UNMAPPED);
        return;
      }
      case Exception::UndefinedInstruction:
      case Exception::UnpredictableInstruction:
      case Exception::DecodeError:
        if (EmulateVfpSystemRegister(pc)) return;
        if ((jit_->Cpsr() & kThumbBit) == 0 && CodeWord(pc) == TK_ABORT_INSTRUCTION) {
          // abort(): r0 holds the place of the call that aborted.
          StopOn(jit_->Regs()[0], TK_FAULT_ABORT);
          return;
        }
        StopOn(pc, TK_FAULT_UNDEFINED);
        return;
      case Exception::Breakpoint:
        if (IsBreakpoint(pc)) {
          debugStop_ = DebugStop{DebugStop::Kind::Breakpoint, 0, WatchKind::Write};
          jit_->Regs()[15] = pc;
          jit_->HaltExecution(kModelStop);
          return;
        }
        StopOn(pc, TK_FAULT_BREAKPOINT);
        return;
      case Exception::SendEvent: devices_.SendEvent(); return;
      case Exception::SendEventLocal:
      case Exception::Yield:
      case Exception::PreloadData:
      case Exception::PreloadDataWithIntentToWrite:
      case Exception::PreloadInstruction: return;
    }
    StopOn(pc, TK_FAULT_UNDEFINED);
  }

  void AddTicks(std::uint64_t) override {}
  std::uint64_t GetTicksRemaining() override { return ~std::uint64_t{0}; }

  // --- coprocessor refusals -----------------------------------------------

  std::uint32_t TranslatingPc() const override { return translatingPc_; }
  void RefusedCoprocessorAccess(std::uint32_t pc) override { StopOn(pc, TK_FAULT_UNDEFINED); }

 private:
  using PageTable = std::array<std::uint8_t*, Dynarmic::A32::UserConfig::NUM_PAGE_TABLE_ENTRIES>;
  enum class Stop { None, Ended, Waiting };
  std::atomic<std::uint64_t> published_{0};

  template <typename T>
  static T Load(const std::uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

  static std::uint32_t BusOf(const Region& region, std::uint32_t address) { return region.bus + (address - region.begin); }

  // The page table starts empty and costs nothing until used: the system
  // gives zeroed pages on first touch. A page of memory goes in when an
  // access first reaches it through the callbacks, so the engine's later
  // accesses there (of instructions translated without the address space)
  // need no call.
  struct PageTableRelease {
    void operator()(PageTable* table) const { munmap(table, sizeof(PageTable)); }
  };
  using PageTablePtr = std::unique_ptr<PageTable, PageTableRelease>;
  static PageTablePtr NewPageTable() {
    void* table = mmap(nullptr, sizeof(PageTable), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (table == MAP_FAILED) throw std::bad_alloc();
    return PageTablePtr(static_cast<PageTable*>(table));
  }
  void EnterPage(std::uint32_t address, const Region& region) {
    const std::uint64_t page = address & ~kPageMask;
    if (page < region.begin || page + kPageSize > region.end()) return;  // a part page stays with the callbacks
    if (!watchpoints_.empty() && WatchedPage(address >> 12)) return;
    if (GuardedPage(address >> 12)) return;
    (*pages_)[address >> 12] = memory_.Span(BusOf(region, static_cast<std::uint32_t>(page)), kPageSize);
  }

  // Stops the core on a fault at `pc` (concerning `address`, by default the
  // pc); the first fault of a slice is the one told.
  void StopOn(std::uint32_t pc, std::uint32_t cause) { StopOn(pc, cause, pc); }
  void StopOn(std::uint32_t pc, std::uint32_t cause, std::uint32_t address) {
    if (!fault_) {
      fault_ = CoreFault::Of(cause, pc, address);
      faultPcFromEngine_ = false;
    }
    jit_->HaltExecution(kModelStop);
  }

  // Stops the core on a data access outside memory; the engine halts at the
  // instruction that made it.
  void Abort(std::uint32_t address, std::uint32_t cause) {
    if (!fault_) {
      fault_ = CoreFault::Of(cause, 0, address);
      faultPcFromEngine_ = true;
    }
    jit_->HaltExecution(HaltReason::MemoryAbort);
  }

  // The bytes of [address, address + size) in bus memory, or null when they
  // are not wholly in one memory region of the view.
  std::uint8_t* MemoryAt(std::uint32_t address, std::uint32_t size, const Region*& region) {
    region = FindRegion(view_, address, size);
    if (region == nullptr || region->kind != RegionKind::Memory) return nullptr;
    EnterPage(address, *region);
    return memory_.Span(BusOf(*region, address), size);
  }

  // A device access of any size and alignment, as word accesses of the port.
  std::uint64_t ReadDeviceBytes(std::uint32_t bus, unsigned size) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size;) {
      const std::uint32_t word_at = (bus + i) & ~3u;
      const std::uint32_t word = devices_.ReadDevice(word_at);
      for (unsigned shift = (bus + i) & 3u; shift < 4 && i < size; ++shift, ++i) {
        value |= std::uint64_t{(word >> (8 * shift)) & 0xFFu} << (8 * i);
      }
    }
    return value;
  }
  void WriteDeviceBytes(std::uint32_t bus, unsigned size, std::uint64_t value) {
    for (unsigned i = 0; i < size;) {
      const std::uint32_t word_at = (bus + i) & ~3u;
      const unsigned first = (bus + i) & 3u;
      if (first == 0 && size - i >= 4) {
        devices_.WriteDevice(word_at, static_cast<std::uint32_t>(value >> (8 * i)));
        i += 4;
        continue;
      }
      // Part of a word: merged into what the word holds.
      std::uint32_t word = devices_.ReadDevice(word_at);
      for (unsigned shift = first; shift < 4 && i < size; ++shift, ++i) {
        const std::uint32_t byte = static_cast<std::uint32_t>(value >> (8 * i)) & 0xFFu;
        word = (word & ~(0xFFu << (8 * shift))) | (byte << (8 * shift));
      }
      devices_.WriteDevice(word_at, word);
    }
  }

  // The word at `address` with the breakpoint instructions of its breakpoints.
  std::uint32_t WithBreakpoints(std::uint32_t address, std::uint32_t word) const {
    for (const CodeBreakpoint& point : breakpoints_) {
      if ((point.address & ~3u) != address) continue;
      if (!point.thumb) return kArmBreakpoint;
      word = (point.address & 2u) != 0 ? (word & 0xFFFFu) | (kThumbBreakpoint << 16)
                                       : (word & 0xFFFF0000u) | kThumbBreakpoint;
    }
    return word;
  }

  bool IsBreakpoint(std::uint32_t pc) const {
    return std::any_of(breakpoints_.begin(), breakpoints_.end(),
                       [pc](const CodeBreakpoint& point) { return point.address == pc; });
  }

  template <typename Visit>
  static void ForEachPage(const DataWatchpoint& point, Visit&& visit) {
    if (point.length == 0) return;
    const std::uint64_t last = (std::uint64_t{point.address} + point.length - 1) >> 12;
    for (std::uint64_t page = point.address >> 12; page <= last && page < (1u << 20); ++page) {
      visit(static_cast<std::uint32_t>(page));
    }
  }

  // A page no longer watched: back in the address space if it is memory;
  // its page table entry comes back with its next access.
  void MapPage(std::uint32_t page) {
    if (WatchedPage(page) || GuardedPage(page)) return;
    const Region* region = FindRegion(view_, page << 12, kPageSize);
    if (region != nullptr && region->kind == RegionKind::Memory) space_.SetAccessible(page << 12, true);
  }

  // Whether a block's translation ends before the ARM instruction `word` at
  // `address`: the end of a long run of conditional instructions read one
  // after another (a read that does not follow the last one begins a new
  // block). The program goes on there (see the NoExecuteFault).
  bool CutsBlock(std::uint32_t address, std::uint32_t word) {
    const bool follows = address == lastCodeRead_ + 4;
    lastCodeRead_ = address;
    if (continueAt_ == address) {
      continueAt_.reset();
      conditionalRun_ = 0;
      return false;
    }
    const std::uint32_t condition = word >> 28;
    const bool conditional = (jit_->Cpsr() & kThumbBit) == 0 && condition < 0xE;
    conditionalRun_ = conditional ? (follows ? conditionalRun_ + 1 : 1) : 0;
    if (conditionalRun_ <= kLongestConditionalRun) return false;
    conditionalRun_ = 0;
    blockCuts_.insert(address);
    return true;
  }

  // The return address in `lr` as the address of the call itself (inside
  // the call instruction, ARM or Thumb), 0 when there is none.
  static std::uint32_t CallerOf(std::uint32_t lr) {
    const std::uint32_t back = lr & ~1u;
    return back >= 2 ? back - 2 : 0;
  }

  template <typename Visit>
  void ForEachGuardedPage(Visit&& visit) const {
    if (nullGuardEnd_ != 0) {
      for (std::uint32_t page = 0; page <= (nullGuardEnd_ - 1) >> 12; ++page) visit(page);
    }
    if (stackGuardEnd_ != 0) {
      for (std::uint32_t page = stackGuardBegin_ >> 12; page <= (stackGuardEnd_ - 1) >> 12; ++page) visit(page);
    }
  }

  bool GuardedPage(std::uint32_t page) const {
    bool hit = false;
    ForEachGuardedPage([&](std::uint32_t guarded) { hit = hit || guarded == page; });
    return hit;
  }

  // The guards of the program that ends: their pages come back.
  void Unguard() {
    std::vector<std::uint32_t> pages;
    ForEachGuardedPage([&](std::uint32_t page) { pages.push_back(page); });
    nullGuardEnd_ = stackGuardBegin_ = stackGuardEnd_ = 0;
    for (std::uint32_t page : pages) MapPage(page);
  }

  // Whether an access of [address, address + size) touches a guard; if so
  // the core stops at the instruction, before the access.
  bool Guarded(std::uint32_t address, std::uint32_t size, bool write) {
    const std::uint64_t end = std::uint64_t{address} + size;
    if (address < nullGuardEnd_) {
      Abort(address, write ? TK_FAULT_NULL_WRITE : TK_FAULT_NULL_READ);
      return true;
    }
    if (stackGuardEnd_ != 0 && address < stackGuardEnd_ && end > stackGuardBegin_) {
      Abort(std::max(address, stackGuardBegin_), TK_FAULT_STACK_OVERFLOW);
      return true;
    }
    return false;
  }

  bool WatchedPage(std::uint32_t page) const {
    for (const DataWatchpoint& point : watchpoints_) {
      bool hit = false;
      ForEachPage(point, [&](std::uint32_t watched) { hit = hit || watched == page; });
      if (hit) return true;
    }
    return false;
  }

  // Whether an access of [address, address + size) meets a watchpoint; if so
  // the engine halts before the instruction, which has not made the access.
  bool Watched(std::uint32_t address, std::uint32_t size, bool write) {
    if (watchpoints_.empty()) return false;
    for (const DataWatchpoint& point : watchpoints_) {
      const bool kind = point.kind == WatchKind::Access || (point.kind == WatchKind::Write) == write;
      if (!kind || address >= std::uint64_t{point.address} + point.length || point.address >= std::uint64_t{address} + size) {
        continue;
      }
      if (!debugStop_) {
        debugStop_ = DebugStop{DebugStop::Kind::Watchpoint, std::max(address, point.address), point.kind};
      }
      jit_->HaltExecution(HaltReason::MemoryAbort);
      return true;
    }
    return false;
  }

  template <typename T>
  T Read(std::uint32_t address) {
    if (Guarded(address, sizeof(T), false)) return 0;
    if (Watched(address, sizeof(T), false)) return 0;
    const Region* region = nullptr;
    if (const std::uint8_t* bytes = MemoryAt(address, sizeof(T), region)) return Load<T>(bytes);
    if (region != nullptr) return static_cast<T>(ReadDeviceBytes(BusOf(*region, address), sizeof(T)));
    Abort(address, TK_FAULT_READ_UNMAPPED);
    return 0;
  }

  template <typename T>
  void Write(std::uint32_t address, T value) {
    if (Guarded(address, sizeof(T), true)) return;
    if (Watched(address, sizeof(T), true)) return;
    const Region* region = nullptr;
    if (std::uint8_t* bytes = MemoryAt(address, sizeof(T), region)) {
      std::memcpy(bytes, &value, sizeof value);
    } else if (region != nullptr) {
      WriteDeviceBytes(BusOf(*region, address), sizeof(T), value);
    } else {
      Abort(address, TK_FAULT_WRITE_UNMAPPED);
    }
  }

  // The store of a STREX whose reservation held: it takes place only if the
  // word still holds what the LDREX read, atomically against every other core.
  template <typename T>
  bool WriteExclusive(std::uint32_t address, T value, T expected) {
    if (address % sizeof(T) != 0) {
      Abort(address, TK_FAULT_UNALIGNED_EXCLUSIVE);
      return false;
    }
    if (Guarded(address, sizeof(T), true)) return false;
    if (Watched(address, sizeof(T), true)) return false;
    const Region* region = nullptr;
    if (std::uint8_t* bytes = MemoryAt(address, sizeof(T), region)) {
      return __atomic_compare_exchange_n(reinterpret_cast<T*>(bytes), &expected, value, false, __ATOMIC_SEQ_CST,
                                         __ATOMIC_SEQ_CST);
    }
    if (region != nullptr) {
      const std::uint32_t bus = BusOf(*region, address);
      if (static_cast<T>(ReadDeviceBytes(bus, sizeof(T))) != expected) return false;
      WriteDeviceBytes(bus, sizeof(T), value);
      return true;
    }
    Abort(address, TK_FAULT_WRITE_UNMAPPED);
    return false;
  }

  std::optional<std::uint32_t> InstructionAt(std::uint32_t pc, bool thumb) {
    if (!thumb) return CodeWord(pc & ~3u);
    // A 32-bit Thumb instruction: its first halfword is the high one.
    auto halfword = [this](std::uint32_t at) -> std::optional<std::uint32_t> {
      const std::optional<std::uint32_t> word = CodeWord(at & ~3u);
      if (!word) return std::nullopt;
      return (at & 2u) != 0 ? *word >> 16 : *word & 0xFFFFu;
    };
    const std::optional<std::uint32_t> high = halfword(pc);
    const std::optional<std::uint32_t> low = halfword(pc + 2);
    if (!high || !low) return std::nullopt;
    return (*high << 16) | *low;
  }

  // CPS at `at`: its length, or nothing when the instruction is another.
  std::optional<unsigned> ChangeProcessorStateAt(std::uint32_t at, bool thumb) {
    const std::optional<std::uint32_t> word = InstructionAt(at, thumb);
    if (!word) return std::nullopt;
    if (!thumb) {
      if ((*word & 0xFFF1FE20u) == 0xF1000000u) return 4u;
      return std::nullopt;
    }
    if (((*word >> 16) & 0xFFE8u) == 0xB660u) return 2u;
    if ((*word & 0xFFF0F800u) == 0xF3A08000u) return 4u;  // CPS.W
    return std::nullopt;
  }

  // VMRS/VMSR of FPSID, MVFR0/1 and FPEXC, which the engine leaves to us: VFP
  // is always on here, so FPEXC reads EN and a write keeps what it says.
  bool EmulateVfpSystemRegister(std::uint32_t pc) {
    const bool thumb = (jit_->Cpsr() & kThumbBit) != 0;
    const std::optional<std::uint32_t> word = InstructionAt(pc, thumb);
    if (!word) return false;
    const std::uint32_t form = thumb ? *word : (*word & 0x0FFFFFFFu) | 0xE0000000u;
    if (!thumb && (*word >> 28) != 0xE) return false;  // only unconditional ones
    if ((form & 0xFFE00FFFu) != 0xEEE00A10u) return false;
    const bool read = (form & (1u << 20)) != 0;
    const unsigned reg = (form >> 16) & 0xFu;
    const unsigned rt = (form >> 12) & 0xFu;
    if (rt >= 13) return false;
    std::uint32_t* target = nullptr;
    std::uint32_t identity = 0;
    switch (reg) {
      case 0x0: identity = kFpsid; break;
      case 0x6: identity = kMvfr1; break;
      case 0x7: identity = kMvfr0; break;
      case 0x8: target = &fpexc_; break;
      default: return false;
    }
    if (read) {
      jit_->Regs()[rt] = target != nullptr ? *target : identity;
    } else if (target != nullptr) {
      *target = jit_->Regs()[rt];
    }
    jit_->Regs()[15] = pc + 4;
    return true;
  }

  // The slice's end at a `wfe`, with what the wait is for as far as the
  // board can tell: the host at the barrier while the core's offer is up,
  // a host I/O reply while a word the loop reads is the processed count of
  // a status block the host serves, else the event and the word it reads.
  SliceResult WaitAt(std::chrono::microseconds pause) {
    SliceResult result{SliceEnd::Waiting, pause, {}, "wfe", TK_WAIT_EVENT, waitPc_};
    const std::uint32_t block = ExchangeBlockOf(id_);
    const std::vector<std::uint32_t> loads = LoopLoads(waitPc_);
    const auto watches = [&loads](std::uint32_t address) {
      return std::find(loads.begin(), loads.end(), address) != loads.end();
    };
    if (CodeWord(block + TK_XB_BOARD_SYNC_FLAG).value_or(0) == 1 || watches(block + TK_XB_HOST_SYNC_FLAG) ||
        watches(block + TK_XB_BOARD_SYNC_FLAG)) {
      result.waitsFor = "barrier";
      result.wait = TK_WAIT_BARRIER;
      result.waitValue = CodeWord(block + TK_XB_BOARD_SYNC_WORDS).value_or(0);
      return result;
    }
    for (const std::uint32_t address : loads) {
      if (const std::optional<std::uint32_t> service = AwaitedService(address - 4 * TK_RPC_PROCESSED)) {
        result.waitsFor = "host I/O reply";
        result.wait = TK_WAIT_HOST_IO;
        result.waitValue = *service;
        return result;
      }
    }
    if (!loads.empty()) {
      result.waitValue = loads.front();
      result.watched = true;
    }
    return result;
  }

  // The addresses that the loads of a `wfe` loop read, the likeliest first:
  // word loads with an immediate offset from a register (not the literal
  // pool) in the few ARM instructions after the `wfe` up to a branch, then in
  // those before it, from the registers as they are now (a wait loop leaves
  // its base alone). Empty in Thumb code.
  std::vector<std::uint32_t> LoopLoads(std::uint32_t pc) {
    std::vector<std::uint32_t> loads;
    if ((jit_->Cpsr() & kThumbBit) != 0) return loads;
    constexpr unsigned kLookAround = 6;
    const auto look = [this, &loads](std::uint32_t at) {
      const std::optional<std::uint32_t> word = CodeWord(at);
      if (!word) return false;
      // LDR Rt, [Rn, #+/-imm12] without writeback, any condition.
      if ((*word & 0x0E500000u) == 0x04100000u && (*word & 0x01200000u) == 0x01000000u) {
        const unsigned base = (*word >> 16) & 0xFu;
        const std::uint32_t offset = *word & 0xFFFu;
        const std::uint32_t from = jit_->Regs()[base];
        if (base != 15) loads.push_back((*word & (1u << 23)) != 0 ? from + offset : from - offset);
      }
      return (*word & 0x0E000000u) != 0x0A000000u;  // B, BL: the loop goes elsewhere
    };
    for (unsigned ahead = 1; ahead <= kLookAround && look(pc + ahead * 4); ++ahead) {
    }
    for (unsigned back = 1; back <= kLookAround && back * 4 <= pc && look(pc - back * 4); ++back) {
    }
    return loads;
  }

  // The service of the last request posted to the status block at `status`
  // and not yet carried out: the requests from the host's read position run
  // exactly up to the program's write position when it is one.
  std::optional<std::uint32_t> AwaitedService(std::uint32_t status) {
    const auto word = [this, status](std::uint32_t index) { return CodeWord(status + 4 * index); };
    const std::optional<std::uint32_t> wrapEnd = word(TK_RPC_WRAP_END);
    const std::optional<std::uint32_t> writePos = word(TK_RPC_WRITE_POS);
    const std::optional<std::uint32_t> readPos = word(TK_RPC_READ_POS);
    if (!wrapEnd || *wrapEnd < 4 * TK_RPC_RING_WORDS || !writePos || !readPos) return std::nullopt;
    if (word(TK_RPC_POSTED) == word(TK_RPC_PROCESSED)) return std::nullopt;
    const std::uint32_t ringBytes = 4 * TK_RPC_RING_WORDS;
    const std::uint32_t ring = *wrapEnd - ringBytes;
    std::uint32_t at = *readPos != 0 ? *readPos : ring;
    std::optional<std::uint32_t> service;
    // The requests the host has not read, up to the program's write position.
    for (unsigned count = 0; at != *writePos && count < 4096; ++count) {
      if (at < ring || at >= *wrapEnd) return std::nullopt;
      const std::optional<std::uint32_t> length = CodeWord(at);
      const std::uint32_t second = at + 4 == *wrapEnd ? ring : at + 4;
      service = CodeWord(second);
      if (!length || !service || *length > TK_RPC_MAX_ARGUMENTS) return std::nullopt;
      at = ring + (at - ring + 4 * (*length + 2)) % ringBytes;
    }
    return at == *writePos ? service : std::nullopt;
  }

  // A wait that keeps finding nothing sleeps longer each time, up to the
  // longest pause; one that did work in between starts again short.
  std::chrono::microseconds NextPause(Clock::duration ran) {
    if (lastWaited_ && waitPc_ == lastWaitPc_ && ran < kIdleWaitRun) {
      waitStreak_ = std::min(waitStreak_ + 1, 16u);
    } else {
      waitStreak_ = 0;
    }
    lastWaited_ = true;
    lastWaitPc_ = waitPc_;
    const std::chrono::microseconds pause = kFirstWaitPause * (1u << std::min(waitStreak_, 10u));
    return std::min(pause, kLongestWaitPause);
  }

  const CoreId id_;
  hw::BusMemory& memory_;
  DevicePort& devices_;
  ArmExclusives& exclusives_;
  const CoreView view_;
  const CoreAddressSpace space_;  // outlives the engine, which runs in it
  PageTablePtr pages_;
  std::shared_ptr<SystemControlCoprocessor> cp15_;
  std::unique_ptr<Dynarmic::A32::Jit> jit_;

  bool prepared_ = false;
  std::vector<CodeBreakpoint> breakpoints_;
  std::vector<DataWatchpoint> watchpoints_;
  std::optional<DebugStop> debugStop_;
  DebugStop lastStop_;
  std::uint32_t translatingPc_ = 0;
  std::uint32_t fpexc_ = kFpexcEnabled;
  Stop stop_ = Stop::None;
  std::optional<CoreFault> fault_;
  bool faultPcFromEngine_ = false;
  bool lastWaited_ = false;
  std::uint32_t waitPc_ = 0;
  std::uint32_t lastWaitPc_ = 0;
  unsigned waitStreak_ = 0;
  // Blocks of long conditional runs: where they end, the last code read, and
  // the instruction the program goes on at after such an end.
  std::unordered_set<std::uint32_t> blockCuts_;
  std::uint32_t lastCodeRead_ = 0;
  unsigned conditionalRun_ = 0;
  std::optional<std::uint32_t> continueAt_;
  // The guards (end 0: none).
  std::uint32_t nullGuardEnd_ = 0;
  std::uint32_t stackGuardBegin_ = 0;
  std::uint32_t stackGuardEnd_ = 0;
};

std::uint32_t ArmCore::MultiprocessorId(CoreId id) {
  // Bit 31: the multiprocessor format of the register.
  return tk_mpidr_of(id.cluster, id.core);
}

ArmCore::ArmCore(CoreId id, hw::BusMemory& memory, DevicePort& devices, ArmExclusives* exclusives)
    : ArmCore(id, ViewOf(id), memory, devices, exclusives) {}

ArmCore::ArmCore(CoreId id, CoreView view, hw::BusMemory& memory, DevicePort& devices, ArmExclusives* exclusives)
    : ownExclusives_(exclusives == nullptr ? std::make_unique<ArmExclusives>() : nullptr),
      engine_(std::make_unique<Engine>(id, std::move(view), memory, devices,
                                       exclusives != nullptr ? *exclusives : *ownExclusives_)) {}

ArmCore::~ArmCore() = default;

void ArmCore::Prepare(std::uint32_t entry) { engine_->Prepare(entry); }

SliceResult ArmCore::RunSlice(std::uint64_t) { return engine_->RunSlice(); }

SliceResult ArmCore::Step() { return engine_->Step(); }

CoreDebug* ArmCore::Debug() { return engine_.get(); }

void ArmCore::Interrupt() { engine_->Interrupt(); }
void ArmCore::Guard(std::uint32_t stackLimit, bool nullGuard) { engine_->Guard(stackLimit, nullGuard); }
void ArmCore::AskPc() { engine_->AskPc(); }
std::uint64_t ArmCore::PublishedPc() const { return engine_->PublishedPc(); }

}  // namespace tk::sim::cores
