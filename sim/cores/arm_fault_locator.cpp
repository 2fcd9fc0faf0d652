/*
 * Decodes ARM load and store words into the bytes they touch, and searches a block for the one
 * that touched a faulting address. LocateDataFault reads word after word through the caller's
 * callbacks; DataAccessOf matches each against the known encodings and computes its range from the
 * registers. Nothing is kept between calls.
 */
#include "cores/arm_fault_locator.h"

#include <bit>

namespace tk::sim::cores {
namespace {

// The width high - low + 1 must stay below 32, since shifting 1u by 32 is undefined.
std::uint32_t Bits(std::uint32_t word, unsigned high, unsigned low) {
  return (word >> low) & ((1u << (high - low + 1)) - 1);
}
bool Bit(std::uint32_t word, unsigned index) { return ((word >> index) & 1u) != 0; }

// The register offset of a single load or store: Rm shifted by an immediate.
std::uint32_t ShiftedRegister(std::uint32_t instruction, std::uint32_t rm) {
  const std::uint32_t amount = Bits(instruction, 11, 7);
  switch (Bits(instruction, 6, 5)) {
    case 0: return rm << amount;
    // An encoded amount of 0 means LSR or ASR by 32, which C++ cannot shift directly: LSR then
    // gives 0, and ASR by 31 gives the same all-sign-bits result.
    case 1: return amount == 0 ? 0 : rm >> amount;
    case 2: return static_cast<std::uint32_t>(static_cast<std::int32_t>(rm) >> (amount == 0 ? 31 : amount));
    default: return amount == 0 ? rm >> 1 : std::rotr(rm, static_cast<int>(amount));  // RRX without carry
  }
}

}  // namespace

std::optional<AccessRange> DataAccessOf(std::uint32_t instruction, std::uint32_t pc,
                                        const std::function<std::uint32_t(unsigned)>& reg) {
  if (Bits(instruction, 31, 28) == 0xF) return std::nullopt;  // unconditional space: not walked
  // ARM state reads the pc as the instruction's address plus 8, so at 0x1000 r15 gives 0x1008; the
  // callback serves only r0 to r14.
  auto base = [&](unsigned index) { return index == 15 ? (pc + 8) & ~3u : reg(index); };
  const std::uint32_t rn = base(Bits(instruction, 19, 16));
  const bool pre = Bit(instruction, 24);
  const bool up = Bit(instruction, 23);

  // LDR, STR, LDRB, STRB.
  if (Bits(instruction, 27, 26) == 1 && !(Bit(instruction, 25) && Bit(instruction, 4))) {
    const std::uint32_t offset = Bit(instruction, 25) ? ShiftedRegister(instruction, base(Bits(instruction, 3, 0)))
                                                      : Bits(instruction, 11, 0);
    // Post-indexed forms access rn itself and apply the offset afterwards.
    const std::uint32_t address = pre ? (up ? rn + offset : rn - offset) : rn;
    return AccessRange{address, Bit(instruction, 22) ? 1u : 4u};
  }
  // LDREX, STREX and their byte, halfword and doubleword forms.
  if (Bits(instruction, 27, 23) == 3 && Bits(instruction, 11, 4) == 0xF9) {
    static constexpr std::uint32_t kSizes[4] = {4, 8, 1, 2};
    return AccessRange{rn, kSizes[Bits(instruction, 22, 21)]};
  }
  // LDRH, STRH, LDRSB, LDRSH, LDRD, STRD.
  if (Bits(instruction, 27, 25) == 0 && Bit(instruction, 7) && Bit(instruction, 4) && Bits(instruction, 6, 5) != 0 &&
      (pre || !Bit(instruction, 21))) {
    const std::uint32_t offset = Bit(instruction, 22) ? (Bits(instruction, 11, 8) << 4) | Bits(instruction, 3, 0)
                                                      : base(Bits(instruction, 3, 0));
    const std::uint32_t address = pre ? (up ? rn + offset : rn - offset) : rn;
    const bool load = Bit(instruction, 20);
    std::uint32_t size = 2;
    // LDRD has bit 20 clear just as STRD has, so a clear bit means eight bytes for both codes.
    if (Bits(instruction, 6, 5) == 2) size = load ? 1 : 8;
    if (Bits(instruction, 6, 5) == 3) size = load ? 2 : 8;
    return AccessRange{address, size};
  }
  // LDM, STM (PUSH, POP).
  if (Bits(instruction, 27, 25) == 4) {
    const auto count = static_cast<std::uint32_t>(std::popcount(Bits(instruction, 15, 0)));
    if (count == 0) return std::nullopt;
    std::uint32_t first = up ? rn : rn - 4 * count;
    // IB and DA start one word higher than IA and DB: with rn 0x1000 and three registers, IA
    // starts at 0x1000, IB at 0x1004, DB at 0xFF4 and DA at 0xFF8.
    if (pre == up) first += 4;
    return AccessRange{first, 4 * count};
  }
  // VLDR, VSTR.
  if (Bits(instruction, 27, 24) == 0xD && Bits(instruction, 11, 9) == 5) {
    const std::uint32_t offset = Bits(instruction, 7, 0) * 4;
    return AccessRange{up ? rn + offset : rn - offset, Bit(instruction, 8) ? 8u : 4u};
  }
  // VLDM, VSTM (VPUSH, VPOP).
  if (Bits(instruction, 27, 25) == 6 && Bits(instruction, 11, 9) == 5 && (pre != up)) {
    const std::uint32_t size = Bits(instruction, 7, 0) * 4;
    return AccessRange{up ? rn : rn - size, size};
  }
  return std::nullopt;
}

std::optional<std::uint32_t> LocateDataFault(const ArmRegisters& core, std::uint32_t block,
                                             std::uint32_t fault_address, unsigned limit) {
  for (unsigned i = 0; i < limit; ++i) {
    const std::uint32_t pc = block + 4 * i;
    const std::optional<std::uint32_t> instruction = core.readWord(pc);
    if (!instruction) return std::nullopt;
    const auto range = DataAccessOf(*instruction, pc, core.readRegister);
    // One unsigned compare tests both bounds: with first 0x2000 and size 8, 0x2004 gives 4 and
    // matches, while 0x1FFC wraps to 0xFFFFFFFC and does not.
    if (range && fault_address - range->first < range->size) return pc;
  }
  return std::nullopt;
}

}  // namespace tk::sim::cores
