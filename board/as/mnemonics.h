// The VX mnemonics: for each, how its operands are written and the opcode and
// fields it encodes to. The assembler reads the table by name; a reader of
// machine words can read it by opcode.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tk40912/vx_isa.h"

namespace tk::board::as {

// How the operands are written; the second pass has one encoding for each.
enum class OperandFormat {
  R3,      // rd, ra, rb
  I3,      // rd, ra, value
  Lui,     // rd, value (16 unsigned bits)
  Ldl,     // rd, value (the literal word)
  Li,      // rd, value (one word when it fits 16 signed bits, else as Ldl)
  Mov,     // rd, ra
  Ld,      // rd, [ra + offset]
  St,      // rs, [ra + offset]
  Branch,  // [rt,] target (12-bit offset from here)
  Jump,    // [rt,] target (the literal word)
  Jr,      // rs, or none for ret
  Fin,     // [rs]
  Sync,    // ra, rb, rc
  Sleep,   // rs
  Rpc,     // rstatus, rring, rrequest, rreply
  Cid,     // rd
  Nop,     // none
};

// The values an immediate takes.
enum class Range { Signed, Unsigned, Shift };

struct Mnemonic {
  std::string_view name;
  OperandFormat format = OperandFormat::Nop;
  std::uint32_t opcode = 0;
  Range range = Range::Signed;          // of the immediate or offset
  std::uint32_t cond = VX_COND_ALWAYS;  // jumps and branches
  std::uint32_t link = VX_REG_ZERO;     // register that receives the return address
  bool tests = false;                   // the first operand is the tested register
  std::uint32_t words = 1;              // li: 1 or 2, as its value needs
  std::string_view usage;               // the operands, for usage messages
};

std::span<const Mnemonic> MnemonicTable();
// The mnemonic of that lower-case name, or nullptr.
const Mnemonic* FindMnemonic(std::string_view name);

}  // namespace tk::board::as
