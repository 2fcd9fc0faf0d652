#include "cores/vx_core.h"

#include <algorithm>

#include "tk40912/vx_isa.h"

namespace tk::sim::cores {
namespace {

constexpr std::uint32_t SignExtend16(std::uint32_t word) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(word & 0xFFFF)));
}

constexpr std::uint32_t SignExtend12(std::uint32_t word) {
  const std::uint32_t low = word & 0xFFF;
  return (low & 0x800) != 0 ? low | 0xFFFFF000u : low;
}

// 1: taken, 0: not taken, -1: an undefined condition.
inline int Condition(std::uint32_t cond, std::uint32_t value) {
  const auto s = static_cast<std::int32_t>(value);
  switch (cond) {
    case VX_COND_EQZ: return value == 0;
    case VX_COND_NEZ: return value != 0;
    case VX_COND_LTZ: return s < 0;
    case VX_COND_GEZ: return s >= 0;
    case VX_COND_GTZ: return s > 0;
    case VX_COND_LEZ: return s <= 0;
    case VX_COND_ALWAYS: return 1;
    default: return -1;
  }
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
  interrupt_.store(false, std::memory_order_relaxed);
}

const Region* VxCore::Lookup(std::uint32_t word_address, const Region*& cache) {
  if (word_address >= VX_WORD_ADDRESS_LIMIT) return nullptr;
  const std::uint32_t byte = word_address * 4;
  if (byte - cache->begin < cache->length) return cache;
  const Region* region = FindRegion(view_, byte, 4);
  if (region != nullptr) cache = region;
  return region;
}

bool VxCore::Fetch(std::uint32_t word_address, std::uint32_t& value) {
  const Region* region = Lookup(word_address, code_cache_);
  if (region == nullptr || region->kind != RegionKind::Memory) {
    FaultAt(word_address, word_address >= VX_WORD_ADDRESS_LIMIT ? "pc out of range"
                        : region == nullptr                   ? "instruction fetch from unmapped address"
                                                              : "instruction fetch from a register window");
    return false;
  }
  value = memory_.Read32(region->bus + (word_address * 4 - region->begin));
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

SliceResult VxCore::FaultAt(std::uint32_t address, const char* cause) {
  faulted_ = true;
  phase_ = Phase::None;
  pending_ = SliceResult{SliceEnd::Faulted, std::chrono::microseconds{0}, CoreFault{pc_, address, cause}};
  return pending_;
}

SliceResult VxCore::Wait(std::chrono::microseconds pause) {
  pending_ = SliceResult{SliceEnd::Waiting, pause, {}};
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
    Wait(kPollPause);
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
    Wait(length);
    return false;
  }
  if (now >= deadline_) {
    phase_ = Phase::None;
    return true;
  }
  // Round up, so that the next look finds the deadline passed.
  Wait(std::chrono::ceil<microseconds>(deadline_ - now));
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
      Wait(kPollPause);
      return false;
    case ServiceStep::Failed:
      break;
  }
  awaitingReply_ = false;
  return false;
}

SliceResult VxCore::RunSlice(std::uint64_t budget) {
  if (halted_ || faulted_) return pending_;
  std::uint32_t* const r = regs_;
  for (std::uint64_t n = 0; n < budget; ++n) {
    if (interrupt_.load(std::memory_order_relaxed)) {
      interrupt_.store(false, std::memory_order_relaxed);
      break;
    }
    const std::uint32_t pc = pc_;
    std::uint32_t w = 0;
    if (!Fetch(pc, w)) return pending_;
    const std::uint32_t a = VX_FIELD_A(w);
    const std::uint32_t b = VX_FIELD_B(w);
    const std::uint32_t c = VX_FIELD_C(w);
    std::uint32_t next = pc + 1;

// rd = x OP y over two registers, or a register and the immediate, which
// arithmetic takes sign-extended and logic zero-extended.
#define VX_BINARY(opcode, immediate, expression)                     \
  case opcode: {                                                     \
    if ((w & VX_RESERVED_R) != 0) goto undefined;                    \
    const std::uint32_t x = r[b];                                    \
    const std::uint32_t y = r[c];                                    \
    r[a] = (expression);                                             \
    break;                                                           \
  }                                                                  \
  case opcode + VX_OP_IMMEDIATE: {                                   \
    const std::uint32_t x = r[b];                                    \
    const std::uint32_t y = (immediate);                             \
    r[a] = (expression);                                             \
    break;                                                           \
  }
#define VX_ALU(opcode, expression) VX_BINARY(opcode, SignExtend16(w), expression)
#define VX_LOGIC(opcode, expression) VX_BINARY(opcode, w & VX_IMM16_MASK, expression)
#define VX_SHIFT(opcode, expression)                                 \
  case opcode: {                                                     \
    if ((w & VX_RESERVED_R) != 0) goto undefined;                    \
    const std::uint32_t x = r[b];                                    \
    const std::uint32_t y = r[c] & 31;                               \
    r[a] = (expression);                                             \
    break;                                                           \
  }                                                                  \
  case opcode + VX_OP_IMMEDIATE: {                                   \
    if ((w & 0xFFE0u) != 0) goto undefined;                          \
    const std::uint32_t x = r[b];                                    \
    const std::uint32_t y = w & 31;                                  \
    r[a] = (expression);                                             \
    break;                                                           \
  }

    switch (VX_OPCODE(w)) {
      case VX_OP_NOP:
        if ((w & VX_RESERVED_NONE) != 0) goto undefined;
        break;
      VX_ALU(VX_OP_ADD, x + y)
      VX_ALU(VX_OP_SUB, x - y)
      VX_ALU(VX_OP_MUL, x * y)
      VX_LOGIC(VX_OP_AND, x & y)
      VX_LOGIC(VX_OP_OR, x | y)
      VX_LOGIC(VX_OP_XOR, x ^ y)
      VX_SHIFT(VX_OP_SHL, x << y)
      VX_SHIFT(VX_OP_SHR, x >> y)
      VX_SHIFT(VX_OP_SRA, static_cast<std::uint32_t>(static_cast<std::int32_t>(x) >> y))
      VX_ALU(VX_OP_SEQ, x == y ? 1u : 0u)
      VX_ALU(VX_OP_SNE, x != y ? 1u : 0u)
      VX_ALU(VX_OP_SLT, static_cast<std::int32_t>(x) < static_cast<std::int32_t>(y) ? 1u : 0u)
      VX_ALU(VX_OP_SLTU, x < y ? 1u : 0u)
      VX_ALU(VX_OP_DIVU, y == 0 ? 0xFFFFFFFFu : x / y)
      VX_ALU(VX_OP_REMU, y == 0 ? x : x % y)
#undef VX_ALU
#undef VX_LOGIC
#undef VX_SHIFT
#undef VX_BINARY

      case VX_OP_LUI:
        if (b != 0) goto undefined;
        r[a] = (w & VX_IMM16_MASK) << 16;
        break;
      case VX_OP_LDL: {
        if ((w & VX_RESERVED_A) != 0) goto undefined;
        std::uint32_t literal = 0;
        if (!Fetch(pc + 1, literal)) return pending_;
        r[a] = literal;
        next = pc + 2;
        break;
      }
      case VX_OP_LD: {
        std::uint32_t value = 0;
        if (!Load(r[b] + SignExtend16(w), value)) return pending_;
        r[a] = value;
        break;
      }
      case VX_OP_ST:
        if (!Store(r[b] + SignExtend16(w), r[a])) return pending_;
        break;

      case VX_OP_JL: {
        if ((w & VX_OFF12_MASK) != 0) goto undefined;
        const int taken = Condition(b, r[c]);
        if (taken < 0) goto undefined;
        std::uint32_t target = 0;
        if (!Fetch(pc + 1, target)) return pending_;
        next = pc + 2;
        if (taken != 0) {
          r[a] = next;
          next = target;
        }
        break;
      }
      case VX_OP_JR: {
        if ((w & VX_RESERVED_JR) != 0) goto undefined;
        const int taken = Condition(b, r[c]);
        if (taken < 0) goto undefined;
        if (taken != 0) {
          const std::uint32_t target = r[VX_FIELD_D(w)];
          r[a] = next;
          next = target;
        }
        break;
      }
      case VX_OP_B: {
        const int taken = Condition(b, r[c]);
        if (taken < 0) goto undefined;
        if (taken != 0) {
          r[a] = next;
          next = pc + SignExtend12(w);
        }
        break;
      }

      case VX_OP_FIN:
        if ((w & VX_RESERVED_A) != 0) goto undefined;
        Finish(r[a]);
        return pending_;
      case VX_OP_SYNC:
        if ((w & VX_RESERVED_ABC) != 0) goto undefined;
        if (!Sync(w)) return pending_;
        break;
      case VX_OP_SLEEP:
        if ((w & VX_RESERVED_A) != 0) goto undefined;
        if (!Sleep(w)) return pending_;
        break;
      case VX_OP_RPC:
        if ((w & VX_RESERVED_JR) != 0) goto undefined;
        if (!RemoteCall(w)) return pending_;
        break;
      case VX_OP_CID:
        if ((w & VX_RESERVED_A) != 0) goto undefined;
        r[a] = (static_cast<std::uint32_t>(id_.cluster) << 8) | static_cast<std::uint32_t>(id_.core);
        break;

      default:
      undefined:
        return FaultAt(pc, "undefined instruction");
    }
    r[0] = 0;
    pc_ = next;
  }
  return SliceResult{};
}

}  // namespace tk::sim::cores
