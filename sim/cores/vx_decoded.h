// The predecoded form of a VX instruction word (docs/vx-isa.md): the
// interpreter's hot path takes a word apart once and keeps the parts beside
// the word they came from. The interpreter compares that word with the one in
// memory at every fetch and decodes again when they differ, so code rewritten
// by anyone (the core itself, another core, the host's DMA) runs as written.
#pragma once

#include <array>
#include <cstdint>

#include "tk40912/vx_isa.h"

namespace tk::sim::cores {

// What the interpreter does with the parts, as an X-macro so that the
// interpreter's handler table follows this order. The arithmetic kinds follow
// the opcode order of the R form (y = rb), then of the I form (y = imm).
#define TK_VX_KINDS(X)                                                                                \
  X(Undefined) X(Nop)                                                                                 \
  X(Add) X(Sub) X(Mul) X(And) X(Or) X(Xor) X(Shl) X(Shr) X(Sra) X(Seq) X(Sne) X(Slt) X(Sltu)         \
  X(Divu) X(Remu)                                                                                     \
  X(AddI) X(SubI) X(MulI) X(AndI) X(OrI) X(XorI) X(ShlI) X(ShrI) X(SraI) X(SeqI) X(SneI) X(SltI)     \
  X(SltuI) X(DivuI) X(RemuI)                                                                          \
  X(Lui) X(Ldl) X(Ld) X(St) X(Jl) X(Jr) X(B) X(Fin) X(Sync) X(Sleep) X(Rpc) X(Cid)

#define TK_VX_KIND_ENUMERATOR(name) name,
#define TK_VX_KIND_COUNT(name) +1
enum class VxKind : std::uint8_t { TK_VX_KINDS(TK_VX_KIND_ENUMERATOR) };
inline constexpr unsigned kVxKinds = 0 TK_VX_KINDS(TK_VX_KIND_COUNT);
#undef TK_VX_KIND_ENUMERATOR
#undef TK_VX_KIND_COUNT

// Writes to r0 land in this extra register, which nothing reads, so that r0
// stays 0 without a store after every instruction.
inline constexpr std::uint8_t kVxSink = 16;
inline constexpr unsigned kVxRegisterFile = 17;

// Jump conditions as a set of the signs that take the jump.
inline constexpr std::uint8_t kVxNegative = 1, kVxZero = 2, kVxPositive = 4;

struct VxDecoded {
  std::uint32_t raw = 0;  // the word this was decoded from
  std::uint32_t imm = 0;  // extended immediate, LUI's shifted value, B's offset
  VxKind kind = VxKind::Undefined;
  std::uint8_t rd = 0;    // destination (kVxSink for r0); the link of a jump
  std::uint8_t ra = 0;    // first source; a jump's tested register; LD/ST's base
  std::uint8_t rb = 0;    // second source; ST's value; JR's target; FIN's result
  std::uint8_t cond = 0;  // a jump's signs (kVxNegative | ...)

  constexpr bool operator==(const VxDecoded&) const = default;
};
static_assert(sizeof(VxDecoded) == 16, "an entry's index scales by a shift");

constexpr std::uint32_t VxSignExtend16(std::uint32_t word) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(word & 0xFFFF)));
}

constexpr std::uint32_t VxSignExtend12(std::uint32_t word) {
  const std::uint32_t low = word & 0xFFF;
  return (low & 0x800) != 0 ? low | 0xFFFFF000u : low;
}

// The signs a condition field takes the jump on; 0 for an undefined condition.
constexpr std::uint8_t VxConditionSigns(std::uint32_t cond) {
  switch (cond) {
    case VX_COND_EQZ: return kVxZero;
    case VX_COND_NEZ: return kVxNegative | kVxPositive;
    case VX_COND_LTZ: return kVxNegative;
    case VX_COND_GEZ: return kVxZero | kVxPositive;
    case VX_COND_GTZ: return kVxPositive;
    case VX_COND_LEZ: return kVxNegative | kVxZero;
    case VX_COND_ALWAYS: return kVxNegative | kVxZero | kVxPositive;
    default: return 0;
  }
}

inline bool VxTaken(std::uint8_t signs, std::uint32_t value) {
  const auto s = static_cast<std::int32_t>(value);
  const std::uint8_t sign = s < 0 ? kVxNegative : s == 0 ? kVxZero : kVxPositive;
  return (signs & sign) != 0;
}

static_assert(static_cast<unsigned>(VxKind::Remu) - static_cast<unsigned>(VxKind::Add) == VX_OP_REMU - VX_OP_ADD &&
              static_cast<unsigned>(VxKind::RemuI) - static_cast<unsigned>(VxKind::AddI) == VX_OP_REMUI - VX_OP_ADDI,
              "the arithmetic kinds follow the opcodes");

// Every reserved-bit and condition check happens here: a word that fails one
// decodes as Undefined.
constexpr VxDecoded DecodeVx(std::uint32_t w) {
  VxDecoded d;
  d.raw = w;
  const std::uint32_t op = VX_OPCODE(w);
  const auto a = static_cast<std::uint8_t>(VX_FIELD_A(w));
  const auto b = static_cast<std::uint8_t>(VX_FIELD_B(w));
  const auto c = static_cast<std::uint8_t>(VX_FIELD_C(w));
  const std::uint8_t dest = a == 0 ? kVxSink : a;
  const auto kind = [](VxKind first, std::uint32_t offset) {
    return static_cast<VxKind>(static_cast<std::uint8_t>(first) + offset);
  };

  if (op >= VX_OP_ADD && op <= VX_OP_REMU) {
    if ((w & VX_RESERVED_R) != 0) return d;
    d.kind = kind(VxKind::Add, op - VX_OP_ADD);
    d.rd = dest;
    d.ra = b;
    d.rb = c;
    return d;
  }
  if (op >= VX_OP_ADDI && op <= VX_OP_REMUI) {
    if (op >= VX_OP_SHLI && op <= VX_OP_SRAI) {
      if ((w & 0xFFE0u) != 0) return d;
      d.imm = w & 31;
    } else if (op >= VX_OP_ANDI && op <= VX_OP_XORI) {
      d.imm = w & VX_IMM16_MASK;
    } else {
      d.imm = VxSignExtend16(w);
    }
    d.kind = kind(VxKind::AddI, op - VX_OP_ADDI);
    d.rd = dest;
    d.ra = b;
    return d;
  }

  switch (op) {
    case VX_OP_NOP:
      if ((w & VX_RESERVED_NONE) == 0) d.kind = VxKind::Nop;
      break;
    case VX_OP_LUI:
      if (b != 0) break;
      d.kind = VxKind::Lui;
      d.rd = dest;
      d.imm = (w & VX_IMM16_MASK) << 16;
      break;
    case VX_OP_LDL:
      if ((w & VX_RESERVED_A) != 0) break;
      d.kind = VxKind::Ldl;
      d.rd = dest;
      break;
    case VX_OP_LD:
      d.kind = VxKind::Ld;
      d.rd = dest;
      d.ra = b;
      d.imm = VxSignExtend16(w);
      break;
    case VX_OP_ST:
      d.kind = VxKind::St;
      d.ra = b;
      d.rb = a;
      d.imm = VxSignExtend16(w);
      break;
    case VX_OP_JL:
    case VX_OP_JR:
    case VX_OP_B: {
      if (op == VX_OP_JL && (w & VX_OFF12_MASK) != 0) break;
      if (op == VX_OP_JR && (w & VX_RESERVED_JR) != 0) break;
      const std::uint8_t signs = VxConditionSigns(b);
      if (signs == 0) break;
      d.kind = op == VX_OP_JL ? VxKind::Jl : op == VX_OP_JR ? VxKind::Jr : VxKind::B;
      d.rd = dest;
      d.ra = c;
      d.rb = static_cast<std::uint8_t>(VX_FIELD_D(w));
      d.cond = signs;
      if (op == VX_OP_B) d.imm = VxSignExtend12(w);
      break;
    }
    case VX_OP_FIN:
      if ((w & VX_RESERVED_A) != 0) break;
      d.kind = VxKind::Fin;
      d.rb = a;
      break;
    case VX_OP_SYNC:
      if ((w & VX_RESERVED_ABC) == 0) d.kind = VxKind::Sync;
      break;
    case VX_OP_SLEEP:
      if ((w & VX_RESERVED_A) == 0) d.kind = VxKind::Sleep;
      break;
    case VX_OP_RPC:
      if ((w & VX_RESERVED_JR) == 0) d.kind = VxKind::Rpc;
      break;
    case VX_OP_CID:
      if ((w & VX_RESERVED_A) != 0) break;
      d.kind = VxKind::Cid;
      d.rd = dest;
      break;
    default:
      break;
  }
  return d;
}

// A fresh entry must be the decode of the word 0: code pages start out as
// such entries, and memory never written reads 0.
static_assert(DecodeVx(0) == VxDecoded{} && VxDecoded{}.kind == VxKind::Undefined);

// The decoded entries of one aligned page of code (core word addresses).
inline constexpr std::uint32_t kVxPageWords = 1024;
using VxCodePage = std::array<VxDecoded, kVxPageWords>;

}  // namespace tk::sim::cores
