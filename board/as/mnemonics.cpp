// The VX mnemonic table. Opcodes and conditions are those of vx_isa.h.
#include "as/mnemonics.h"

namespace tk::board::as {
namespace {

using F = OperandFormat;

// clang-format off
constexpr Mnemonic kMnemonics[] = {
    // Arithmetic and logic: register and immediate forms.
    {.name = "add", .format = F::R3, .opcode = VX_OP_ADD, .usage = "rd, ra, rb"},
    {.name = "addi", .format = F::I3, .opcode = VX_OP_ADDI, .usage = "rd, ra, value"},
    {.name = "sub", .format = F::R3, .opcode = VX_OP_SUB, .usage = "rd, ra, rb"},
    {.name = "subi", .format = F::I3, .opcode = VX_OP_SUBI, .usage = "rd, ra, value"},
    {.name = "mul", .format = F::R3, .opcode = VX_OP_MUL, .usage = "rd, ra, rb"},
    {.name = "muli", .format = F::I3, .opcode = VX_OP_MULI, .usage = "rd, ra, value"},
    {.name = "and", .format = F::R3, .opcode = VX_OP_AND, .usage = "rd, ra, rb"},
    {.name = "andi", .format = F::I3, .opcode = VX_OP_ANDI, .range = Range::Unsigned, .usage = "rd, ra, value"},
    {.name = "or", .format = F::R3, .opcode = VX_OP_OR, .usage = "rd, ra, rb"},
    {.name = "ori", .format = F::I3, .opcode = VX_OP_ORI, .range = Range::Unsigned, .usage = "rd, ra, value"},
    {.name = "xor", .format = F::R3, .opcode = VX_OP_XOR, .usage = "rd, ra, rb"},
    {.name = "xori", .format = F::I3, .opcode = VX_OP_XORI, .range = Range::Unsigned, .usage = "rd, ra, value"},
    {.name = "shl", .format = F::R3, .opcode = VX_OP_SHL, .usage = "rd, ra, rb"},
    {.name = "shli", .format = F::I3, .opcode = VX_OP_SHLI, .range = Range::Shift, .usage = "rd, ra, value"},
    {.name = "shr", .format = F::R3, .opcode = VX_OP_SHR, .usage = "rd, ra, rb"},
    {.name = "shri", .format = F::I3, .opcode = VX_OP_SHRI, .range = Range::Shift, .usage = "rd, ra, value"},
    {.name = "sra", .format = F::R3, .opcode = VX_OP_SRA, .usage = "rd, ra, rb"},
    {.name = "srai", .format = F::I3, .opcode = VX_OP_SRAI, .range = Range::Shift, .usage = "rd, ra, value"},
    {.name = "seq", .format = F::R3, .opcode = VX_OP_SEQ, .usage = "rd, ra, rb"},
    {.name = "seqi", .format = F::I3, .opcode = VX_OP_SEQI, .usage = "rd, ra, value"},
    {.name = "sne", .format = F::R3, .opcode = VX_OP_SNE, .usage = "rd, ra, rb"},
    {.name = "snei", .format = F::I3, .opcode = VX_OP_SNEI, .usage = "rd, ra, value"},
    {.name = "slt", .format = F::R3, .opcode = VX_OP_SLT, .usage = "rd, ra, rb"},
    {.name = "slti", .format = F::I3, .opcode = VX_OP_SLTI, .usage = "rd, ra, value"},
    {.name = "sltu", .format = F::R3, .opcode = VX_OP_SLTU, .usage = "rd, ra, rb"},
    {.name = "sltui", .format = F::I3, .opcode = VX_OP_SLTUI, .usage = "rd, ra, value"},
    {.name = "divu", .format = F::R3, .opcode = VX_OP_DIVU, .usage = "rd, ra, rb"},
    {.name = "divui", .format = F::I3, .opcode = VX_OP_DIVUI, .usage = "rd, ra, value"},
    {.name = "remu", .format = F::R3, .opcode = VX_OP_REMU, .usage = "rd, ra, rb"},
    {.name = "remui", .format = F::I3, .opcode = VX_OP_REMUI, .usage = "rd, ra, value"},
    // Constants, moves and memory.
    {.name = "lui", .format = F::Lui, .opcode = VX_OP_LUI, .range = Range::Unsigned, .usage = "rd, value"},
    {.name = "ldl", .format = F::Ldl, .opcode = VX_OP_LDL, .words = 2, .usage = "rd, value"},
    {.name = "li", .format = F::Li, .opcode = VX_OP_LDL, .usage = "rd, value"},
    {.name = "mov", .format = F::Mov, .opcode = VX_OP_ADDI, .usage = "rd, ra"},
    {.name = "ld", .format = F::Ld, .opcode = VX_OP_LD, .usage = "rd, [ra + offset]"},
    {.name = "st", .format = F::St, .opcode = VX_OP_ST, .usage = "rs, [ra + offset]"},
    // Conditional branches and jumps: the first operand is tested against 0.
    {.name = "beqz", .format = F::Branch, .opcode = VX_OP_B, .cond = VX_COND_EQZ, .tests = true, .usage = "rt, target"},
    {.name = "bnez", .format = F::Branch, .opcode = VX_OP_B, .cond = VX_COND_NEZ, .tests = true, .usage = "rt, target"},
    {.name = "bltz", .format = F::Branch, .opcode = VX_OP_B, .cond = VX_COND_LTZ, .tests = true, .usage = "rt, target"},
    {.name = "bgez", .format = F::Branch, .opcode = VX_OP_B, .cond = VX_COND_GEZ, .tests = true, .usage = "rt, target"},
    {.name = "bgtz", .format = F::Branch, .opcode = VX_OP_B, .cond = VX_COND_GTZ, .tests = true, .usage = "rt, target"},
    {.name = "blez", .format = F::Branch, .opcode = VX_OP_B, .cond = VX_COND_LEZ, .tests = true, .usage = "rt, target"},
    {.name = "jeqz", .format = F::Jump, .opcode = VX_OP_JL, .cond = VX_COND_EQZ, .tests = true, .words = 2, .usage = "rt, target"},
    {.name = "jnez", .format = F::Jump, .opcode = VX_OP_JL, .cond = VX_COND_NEZ, .tests = true, .words = 2, .usage = "rt, target"},
    {.name = "jltz", .format = F::Jump, .opcode = VX_OP_JL, .cond = VX_COND_LTZ, .tests = true, .words = 2, .usage = "rt, target"},
    {.name = "jgez", .format = F::Jump, .opcode = VX_OP_JL, .cond = VX_COND_GEZ, .tests = true, .words = 2, .usage = "rt, target"},
    {.name = "jgtz", .format = F::Jump, .opcode = VX_OP_JL, .cond = VX_COND_GTZ, .tests = true, .words = 2, .usage = "rt, target"},
    {.name = "jlez", .format = F::Jump, .opcode = VX_OP_JL, .cond = VX_COND_LEZ, .tests = true, .words = 2, .usage = "rt, target"},
    // Unconditional branches, jumps and returns.
    {.name = "b", .format = F::Branch, .opcode = VX_OP_B, .usage = "target"},
    {.name = "bl", .format = F::Branch, .opcode = VX_OP_B, .link = VX_REG_LR, .usage = "target"},
    {.name = "jmp", .format = F::Jump, .opcode = VX_OP_JL, .words = 2, .usage = "target"},
    {.name = "call", .format = F::Jump, .opcode = VX_OP_JL, .link = VX_REG_LR, .words = 2, .usage = "target"},
    {.name = "jr", .format = F::Jr, .opcode = VX_OP_JR, .usage = "rs"},
    {.name = "callr", .format = F::Jr, .opcode = VX_OP_JR, .link = VX_REG_LR, .usage = "rs"},
    {.name = "ret", .format = F::Jr, .opcode = VX_OP_JR, .usage = ""},
    // Board services.
    {.name = "fin", .format = F::Fin, .opcode = VX_OP_FIN, .usage = "[rs]"},
    {.name = "sync", .format = F::Sync, .opcode = VX_OP_SYNC, .usage = "ra, rb, rc"},
    {.name = "sleep", .format = F::Sleep, .opcode = VX_OP_SLEEP, .usage = "rs"},
    {.name = "rpc", .format = F::Rpc, .opcode = VX_OP_RPC, .usage = "rstatus, rring, rrequest, rreply"},
    {.name = "cid", .format = F::Cid, .opcode = VX_OP_CID, .usage = "rd"},
    {.name = "nop", .format = F::Nop, .opcode = VX_OP_NOP, .usage = ""},
};
// clang-format on

}  // namespace

// The span views a constant table with static lifetime, so it can be kept for as long as the
// program runs, and its entries cannot be changed through it. The entries are grouped by kind, not
// sorted by name or opcode. A search by opcode alone is ambiguous: mov shares VX_OP_ADDI with
// addi, li shares VX_OP_LDL with ldl, and the branches all use VX_OP_B. Such a reader must also
// compare cond and link; jmp and call, for example, differ in their encoding fields only by link,
// which call sets to VX_REG_LR.
std::span<const Mnemonic> MnemonicTable() { return kMnemonics; }

// The match is exact in case, so the first pass lowers the operation before it calls this, and it
// sends names starting with '.' to Directive instead. It then takes the statement's size from
// words: 1 for "b", 2 for "jmp". For li the table holds the default of 1, which FirstPass replaces
// once it has looked at the value. A wrong words entry would shift every later label in the
// section, so it has to agree with what the second pass encodes.
const Mnemonic* FindMnemonic(std::string_view name) {
  // A linear scan that returns the first match, so the order of the table does not matter as long
  // as names are unique, as they are now. A second entry with the same name would never be found
  // here. The loop variable must stay a reference: the function returns its address, which has to
  // point into the table and not at a local copy.
  for (const Mnemonic& m : kMnemonics) {
    // Compares whole names, so "b" does not match "bl" and a prefix of a mnemonic finds nothing.
    if (m.name == name) return &m;
  }
  // An ordinary result for a misspelled operation and not a failure of the table; callers must
  // test for it before they read any field. FirstPass reports it as an unknown instruction and
  // places nothing, so that line takes no words.
  return nullptr;
}

}  // namespace tk::board::as
