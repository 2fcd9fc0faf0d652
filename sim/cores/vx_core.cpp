// The VX interpreter: code windows over predecoded pages, data windows, the
// board services, and the threaded dispatch loop of RunSlice.
#include "cores/vx_core.h"

#include <algorithm>
#include <iterator>

#include "tk40912/vx_isa.h"

namespace tk::sim::cores {
namespace {

// A word of bus memory as the cores read it (BusMemory::Read32's access).
inline std::uint32_t LoadWord(std::uint32_t* word) {
  return std::atomic_ref<std::uint32_t>(*word).load(std::memory_order_acquire);
}

}  // namespace

VxCore::VxCore(CoreId id, hw::BusMemory& memory, DevicePort& devices, BoardServices& services)
    : VxCore(id, ViewOf(id), memory, devices, services) {}

VxCore::VxCore(CoreId id, CoreView view, hw::BusMemory& memory, DevicePort& devices, BoardServices& services)
    : id_(id),
      memory_(memory),
      devices_(devices),
      services_(services),
      view_(std::move(view)),
      code_cache_(&none_),
      data_cache_(&none_) {}

void VxCore::Prepare(std::uint32_t entry) {
  std::fill(std::begin(regs_), std::end(regs_), 0u);
  pc_ = entry;
  phase_ = Phase::None;
  awaitingReply_ = false;
  halted_ = false;
  faulted_ = false;
  pending_ = {};
  code_cache_ = &none_;
  data_cache_ = &none_;
  data_ = {};
  DropDecoded();
  interrupt_.store(false, std::memory_order_relaxed);
}

void VxCore::DropDecoded() {
  pages_.clear();
  recent_.fill({});
  code_ = {};
}

const Region* VxCore::Lookup(std::uint32_t word_address, const Region*& cache) {
  if (word_address >= VX_WORD_ADDRESS_LIMIT) return nullptr;
  const std::uint32_t byte = word_address * 4;
  if (byte - cache->begin < cache->length) return cache;
  const Region* region = FindRegion(view_, byte, 4);
  if (region != nullptr) cache = region;
  return region;
}

const char* VxCore::FetchFault(std::uint32_t word_address, const Region* region) {
  if (region != nullptr && region->kind == RegionKind::Memory) return nullptr;
  return word_address >= VX_WORD_ADDRESS_LIMIT ? "pc out of range"
         : region == nullptr                   ? "instruction fetch from unmapped address"
                                               : "instruction fetch from a register window";
}

bool VxCore::Fetch(std::uint32_t word_address, std::uint32_t& value) {
  const Region* region = Lookup(word_address, code_cache_);
  if (const char* cause = FetchFault(word_address, region)) {
    FaultAt(word_address, cause);
    return false;
  }
  value = memory_.Read32(region->bus + (word_address * 4 - region->begin));
  return true;
}

bool VxCore::EnterCode(std::uint32_t pc) {
  CodeWindow& recent = recent_[(pc / kVxPageWords) % kRecentWindows];
  if (pc - recent.begin < recent.length) {
    code_ = recent;
    return true;
  }
  const Region* region = Lookup(pc, code_cache_);
  if (const char* cause = FetchFault(pc, region)) {
    FaultAt(pc, cause);
    return false;
  }
  // The page of `pc`, cut to its region (regions are whole words).
  const std::uint32_t region_first = region->begin / 4;
  const std::uint32_t region_end = region_first + region->length / 4;
  const std::uint32_t page_number = pc / kVxPageWords;
  const std::uint32_t page_first = page_number * kVxPageWords;
  const std::uint32_t first = std::max(page_first, region_first);
  const std::uint32_t end = std::min(page_first + kVxPageWords, region_end);

  auto page = pages_.find(page_number);
  if (page == pages_.end()) {
    if (pages_.size() >= kMaxPages) DropDecoded();
    page = pages_.emplace(page_number, std::make_unique<VxCodePage>()).first;
  }
  std::uint8_t* memory = memory_.Span(region->bus, region->length);
  code_.begin = first;
  code_.length = end - first;
  code_.words = reinterpret_cast<std::uint32_t*>(memory) + (first - region_first);
  code_.decoded = page->second->data() + (first - page_first);
  recent = code_;
  return true;
}

bool VxCore::Load(std::uint32_t word_address, std::uint32_t& value) {
  const Region* region = Lookup(word_address, data_cache_);
  if (region == nullptr) {
    FaultAt(word_address, "load from unmapped address");
    return false;
  }
  const std::uint32_t bus = region->bus + (word_address * 4 - region->begin);
  value = region->kind == RegionKind::Memory ? memory_.Read32(bus) : devices_.ReadDevice(bus);
  return true;
}

std::uint32_t VxCore::ServiceOf(std::uint32_t request) {
  const Region* region = Lookup(request + 1, data_cache_);
  if (region == nullptr || region->kind != RegionKind::Memory) return 0;
  return memory_.Read32(region->bus + ((request + 1) * 4 - region->begin));
}

bool VxCore::Store(std::uint32_t word_address, std::uint32_t value) {
  const Region* region = Lookup(word_address, data_cache_);
  if (region == nullptr) {
    FaultAt(word_address, "store to unmapped address");
    return false;
  }
  const std::uint32_t bus = region->bus + (word_address * 4 - region->begin);
  if (region->kind == RegionKind::Memory) {
    memory_.Write32(bus, value);
  } else {
    devices_.WriteDevice(bus, value);
  }
  return true;
}

void VxCore::KeepDataWindow() {
  const Region* region = data_cache_;
  if (region->kind != RegionKind::Memory || region->length == 0) return;
  data_.begin = region->begin / 4;
  data_.length = region->length / 4;
  data_.words = reinterpret_cast<std::uint32_t*>(memory_.Span(region->bus, region->length));
  data_.bus = region->bus;
}

bool VxCore::LoadThrough(std::uint32_t word_address, std::uint32_t& value) {
  if (!Load(word_address, value)) return false;
  KeepDataWindow();
  return true;
}

bool VxCore::StoreThrough(std::uint32_t word_address, std::uint32_t value) {
  if (!Store(word_address, value)) return false;
  KeepDataWindow();
  return true;
}

SliceResult VxCore::FaultAt(std::uint32_t address, const char* cause) {
  faulted_ = true;
  phase_ = Phase::None;
  pending_ = SliceResult{SliceEnd::Faulted, std::chrono::microseconds{0}, CoreFault{pc_, address, cause}};
  return pending_;
}

SliceResult VxCore::Wait(std::chrono::microseconds pause, const char* waitsFor, std::uint32_t wait,
                         std::uint32_t value) {
  pending_ = SliceResult{SliceEnd::Waiting, pause, {}, waitsFor, wait, pc_, value};
  return pending_;
}

bool VxCore::Finish(std::uint32_t value) {
  services_.Finish(id_, value);
  halted_ = true;
  pending_ = SliceResult{SliceEnd::Halted, std::chrono::microseconds{0}, {}};
  return false;
}

bool VxCore::Sync(std::uint32_t word) {
  const unsigned regs[3] = {VX_FIELD_A(word), VX_FIELD_B(word), VX_FIELD_C(word)};
  if (phase_ == Phase::None) {
    const std::uint32_t offer[3] = {regs_[regs[0]], regs_[regs[1]], regs_[regs[2]]};
    services_.OfferBarrier(id_, offer);
    phase_ = Phase::SyncOffered;
  }
  std::uint32_t taken[3] = {};
  if (!services_.TakeBarrier(id_, taken)) {
    Wait(kPollPause, "barrier", TK_WAIT_BARRIER, regs_[regs[0]]);
    return false;
  }
  for (unsigned i = 0; i < 3; ++i) regs_[regs[i]] = taken[i];
  regs_[0] = 0;
  phase_ = Phase::None;
  return true;
}

bool VxCore::Sleep(std::uint32_t word) {
  using std::chrono::microseconds;
  const auto now = std::chrono::steady_clock::now();
  if (phase_ == Phase::None) {
    const microseconds length{regs_[VX_FIELD_A(word)]};
    if (length.count() == 0) return true;
    deadline_ = now + length;
    phase_ = Phase::Sleeping;
    asked_ = regs_[VX_FIELD_A(word)];
    Wait(length, "sleep", TK_WAIT_SLEEP, asked_);
    return false;
  }
  if (now >= deadline_) {
    phase_ = Phase::None;
    return true;
  }
  // Round up, so that the next look finds the deadline passed.
  Wait(std::chrono::ceil<microseconds>(deadline_ - now), "sleep", TK_WAIT_SLEEP, asked_);
  return false;
}

bool VxCore::RemoteCall(std::uint32_t word) {
  const cores::RemoteCall call{regs_[VX_FIELD_A(word)], regs_[VX_FIELD_B(word)], regs_[VX_FIELD_C(word)],
                        regs_[VX_FIELD_D(word)]};
  switch (services_.PostRemoteCall(*this, call, awaitingReply_)) {
    case ServiceStep::Done:
      phase_ = Phase::None;
      return true;
    case ServiceStep::Waiting:
      phase_ = Phase::RemoteCall;
      Wait(kPollPause, "host I/O reply", TK_WAIT_HOST_IO, ServiceOf(call.request));
      return false;
    case ServiceStep::Failed:
      break;
  }
  awaitingReply_ = false;
  return false;
}

std::vector<std::uint32_t> VxCore::ReadRegisters() const {
  std::vector<std::uint32_t> words(regs_, regs_ + 16);
  words.push_back(pc_);
  return words;
}

bool VxCore::WriteRegister(unsigned index, std::uint32_t value) {
  if (index == 0) return value == 0;  // r0 reads 0 whatever is written
  if (index < 16) {
    regs_[index] = value;
  } else if (index == 16) {
    // Elsewhere: a waiting instruction there has not started.
    if (value != pc_) phase_ = Phase::None;
    pc_ = value;
  } else {
    return false;
  }
  return true;
}

void VxCore::SetDebugPoints(const std::vector<CodeBreakpoint>& breakpoints, const std::vector<DataWatchpoint>&) {
  breakpoints_.clear();
  for (const CodeBreakpoint& point : breakpoints) breakpoints_.push_back(point.address);
  std::sort(breakpoints_.begin(), breakpoints_.end());
}

SliceResult VxCore::RunSlice(std::uint64_t budget) {
  if (breakpoints_.empty()) return Run(budget);
  // With breakpoints, one instruction at a time, each pc looked up first.
  for (std::uint64_t i = 0; i < budget; ++i) {
    if (halted_ || faulted_) return pending_;
    if (std::binary_search(breakpoints_.begin(), breakpoints_.end(), pc_)) {
      return SliceResult{SliceEnd::Stopped, std::chrono::microseconds{0}, {}};
    }
    const SliceResult one = Run(1);
    if (one.end != SliceEnd::Running) return one;
    if (interrupt_.load(std::memory_order_relaxed)) {
      interrupt_.store(false, std::memory_order_relaxed);
      break;
    }
  }
  return SliceResult{};
}

SliceResult VxCore::Run(std::uint64_t budget) {
  if (halted_ || faulted_) return pending_;
  // Each handler ends by fetching the next instruction and jumping to its
  // handler itself (labels as values): an indirect jump per handler follows
  // the program's own sequence of kinds, which the processor predicts far
  // better than the one shared jump of a switch.
#define VX_HANDLER_ADDRESS(name) &&op_##name,
  static void* const kHandlers[] = {TK_VX_KINDS(VX_HANDLER_ADDRESS)};
#undef VX_HANDLER_ADDRESS
  static_assert(std::size(kHandlers) == kVxKinds);

  std::uint32_t* const r = regs_;
  // The pc and the windows live in locals while the slice runs (a store to a
  // register could otherwise alias them); pc_ is brought up to date before
  // anything that can fault, wait or end the slice.
  std::uint32_t pc = pc_;
  CodeWindow code = code_;
  DataWindow data = data_;
  std::uint64_t left = budget;  // instructions of the budget not yet in a round
  std::uint32_t round = 0;      // instructions left in this round
  std::uint32_t at = 0;         // pc's index in the code window
  std::uint32_t w = 0;          // the instruction word
  std::uint32_t next = 0;       // where execution goes on
  VxDecoded* d = nullptr;       // the instruction's entry

// Fetches the instruction at pc: one load and a compare with the word its
// entry was decoded from.
#define VX_FETCH()                                            \
  at = pc - code.begin;                                       \
  if (at >= code.length) [[unlikely]] goto enter_code;        \
  w = LoadWord(code.words + at);                              \
  d = &code.decoded[at];                                      \
  if (d->raw != w) [[unlikely]] goto redecode;                \
  next = pc + 1;                                              \
  goto* kHandlers[static_cast<unsigned>(d->kind)]
// Completes an instruction: on to `next`, within the round's count.
#define VX_NEXT()                                             \
  pc = next;                                                  \
  if (--round == 0) [[unlikely]] goto new_round;              \
  VX_FETCH()

  // The budget runs in rounds of at most kRound instructions with a look at
  // the interrupt before each: one before the first instruction, then often
  // enough to end the slice soon, without a load per instruction.
new_round:
  if (left == 0) goto slice_done;
  if (interrupt_.load(std::memory_order_relaxed)) {
    interrupt_.store(false, std::memory_order_relaxed);
    goto slice_done;
  }
  round = left < kRound ? static_cast<std::uint32_t>(left) : kRound;
  left -= round;
  published_.store(((published_.load(std::memory_order_relaxed) >> 32) + 1) << 32 | pc, std::memory_order_relaxed);
fetch:
  VX_FETCH();
enter_code:
  pc_ = pc;
  if (!EnterCode(pc)) return pending_;
  code = code_;
  goto fetch;
redecode:
  *d = DecodeVx(w);
  next = pc + 1;
  goto* kHandlers[static_cast<unsigned>(d->kind)];

// rd = x OP y over two registers (R), or a register and the immediate the
// decoder extended (I).
#define VX_BINARY(name, expression)     \
  op_##name : {                         \
    const std::uint32_t x = r[d->ra];   \
    const std::uint32_t y = r[d->rb];   \
    r[d->rd] = (expression);            \
    VX_NEXT();                          \
  }                                     \
  op_##name##I : {                      \
    const std::uint32_t x = r[d->ra];   \
    const std::uint32_t y = d->imm;     \
    r[d->rd] = (expression);            \
    VX_NEXT();                          \
  }

op_Nop:
  VX_NEXT();
  VX_BINARY(Add, x + y)
  VX_BINARY(Sub, x - y)
  VX_BINARY(Mul, x * y)
  VX_BINARY(And, x & y)
  VX_BINARY(Or, x | y)
  VX_BINARY(Xor, x ^ y)
  VX_BINARY(Shl, x << (y & 31))
  VX_BINARY(Shr, x >> (y & 31))
  VX_BINARY(Sra, static_cast<std::uint32_t>(static_cast<std::int32_t>(x) >> (y & 31)))
  VX_BINARY(Seq, x == y ? 1u : 0u)
  VX_BINARY(Sne, x != y ? 1u : 0u)
  VX_BINARY(Slt, static_cast<std::int32_t>(x) < static_cast<std::int32_t>(y) ? 1u : 0u)
  VX_BINARY(Sltu, x < y ? 1u : 0u)
  VX_BINARY(Divu, y == 0 ? 0xFFFFFFFFu : x / y)
  VX_BINARY(Remu, y == 0 ? x : x % y)
#undef VX_BINARY

op_Lui:
  r[d->rd] = d->imm;
  VX_NEXT();
op_Ldl: {
  std::uint32_t literal = 0;
  if (at + 1 < code.length) {
    literal = LoadWord(code.words + at + 1);
  } else {
    pc_ = pc;
    if (!Fetch(pc + 1, literal)) return pending_;
  }
  r[d->rd] = literal;
  next = pc + 2;
  VX_NEXT();
}
op_Ld: {
  const std::uint32_t address = r[d->ra] + d->imm;
  std::uint32_t value = 0;
  if (address - data.begin < data.length) {
    value = LoadWord(data.words + (address - data.begin));
  } else {
    pc_ = pc;
    if (!LoadThrough(address, value)) return pending_;
    data = data_;
  }
  r[d->rd] = value;
  VX_NEXT();
}
op_St: {
  const std::uint32_t address = r[d->ra] + d->imm;
  if (address - data.begin < data.length) {
    memory_.Write32(data.bus + (address - data.begin) * 4, r[d->rb]);
  } else {
    pc_ = pc;
    if (!StoreThrough(address, r[d->rb])) return pending_;
    data = data_;
  }
  VX_NEXT();
}

op_Jl: {
  // The literal is read (and may fault) whether or not the jump is taken.
  std::uint32_t target = 0;
  if (at + 1 < code.length) {
    target = LoadWord(code.words + at + 1);
  } else {
    pc_ = pc;
    if (!Fetch(pc + 1, target)) return pending_;
  }
  next = pc + 2;
  if (VxTaken(d->cond, r[d->ra])) {
    r[d->rd] = next;
    next = target;
  }
  VX_NEXT();
}
op_Jr:
  if (VxTaken(d->cond, r[d->ra])) {
    const std::uint32_t target = r[d->rb];  // before the link, which may be the same register
    r[d->rd] = next;
    next = target;
  }
  VX_NEXT();
op_B:
  if (VxTaken(d->cond, r[d->ra])) {
    r[d->rd] = next;
    next = pc + d->imm;
  }
  VX_NEXT();

op_Fin:
  pc_ = pc;
  Finish(r[d->rb]);
  return pending_;
op_Sync:
  pc_ = pc;
  if (!Sync(w)) return pending_;
  VX_NEXT();
op_Sleep:
  pc_ = pc;
  if (!Sleep(w)) return pending_;
  VX_NEXT();
op_Rpc:
  pc_ = pc;
  if (!RemoteCall(w)) return pending_;
  VX_NEXT();
op_Cid:
  r[d->rd] = (static_cast<std::uint32_t>(id_.cluster) << 8) | static_cast<std::uint32_t>(id_.core);
  VX_NEXT();
op_Undefined:
  pc_ = pc;
  return FaultAt(pc, "undefined instruction");

#undef VX_NEXT
#undef VX_FETCH
slice_done:
  pc_ = pc;
  return SliceResult{};
}

}  // namespace tk::sim::cores
