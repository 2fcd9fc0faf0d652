// The second pass: every statement's operands evaluated, now that every label
// has its address, and encoded into the words the first pass reserved.
#include <algorithm>

#include "as/expression.h"
#include "as/lexer.h"
#include "as/passes.h"
#include "tk40912/vx_isa.h"

namespace tk::board::as {

// Writes one statement's final words into the space already reserved at s.offset in its section.
// Data directives are evaluated straight into place, while instructions go on to Encode, which
// checks operands through Operands, Reg, Value, Memory and InRange and then packs them. Those
// helpers report their own errors and return false, so a caller only has to stop. Symbols and
// section addresses must be final before this runs, since label values and branch distances are
// read from them. ResolveEntry works on the same symbols and sections to choose the program's
// start.
void Assembler::SecondPass(const Statement& s) {
  if (sections_[static_cast<std::size_t>(s.section)].out.nobits) return;  // .space of the shared section
  std::uint32_t* out = sections_[static_cast<std::size_t>(s.section)].out.words.data() + s.offset;
  // Addresses count words, not bytes: the same offset indexes the word array and is added to the
  // section address unscaled.
  const std::uint32_t here = sections_[static_cast<std::size_t>(s.section)].out.address + s.offset;
  if (s.op == ".word") {
    // Value's result is ignored, so one bad argument does not keep errors in the later ones from
    // being reported.
    for (std::size_t i = 0; i < s.args.size(); ++i) Value(s.args[i], s.line, out[i]);
    return;
  }
  if (s.op == ".chars") {
    std::vector<std::uint32_t> chars;
    Chars(s.args[0], s.line, chars);
    // The copy has no bound of its own: Chars must yield no more words here than were reserved for
    // the statement.
    std::copy(chars.begin(), chars.end(), out);
    return;
  }
  if (s.op[0] == '.') return;  // .org and .space: zero words
  // The lookup is dereferenced untested, so an op that gets this far must be a known mnemonic.
  Encode(s, *FindMnemonic(s.op), here, out);
}

bool Assembler::Value(const std::string& text, int line, std::uint32_t& value) {
  Expression e(text, [this](const std::string& name) -> std::optional<std::uint32_t> {
    auto it = symbols_.find(name);
    if (it == symbols_.end()) return std::nullopt;
    return it->second.value;
  });
  if (e.Evaluate(value)) return true;
  // The expression's own error takes precedence; an empty one means that evaluation stopped at a
  // name the lookup did not find.
  Error(line, !e.error().empty() ? e.error() : "undefined symbol '" + e.unknown() + "'");
  return false;
}

bool Assembler::Reg(const std::string& text, int line, unsigned& reg) {
  const std::optional<unsigned> r = RegisterOf(text);
  if (!r) {
    Error(line, "expected a register (r0 to r15, zero, rv, lr, sp), found '" + text + "'");
    return false;
  }
  reg = *r;
  return true;
}

bool Assembler::InRange(std::uint32_t value, Range range, int line, const std::string& what) {
  // The same 32 bits are judged in two ways: 0xFFFFFFFF is -1 and passes as Signed, but is far
  // above 0xFFFF and fails as Unsigned.
  const auto v = static_cast<std::int32_t>(value);
  switch (range) {
    case Range::Signed:
      if (v >= -32768 && v <= 32767) return true;
      Error(line, what + " " + std::to_string(v) + " does not fit in 16 signed bits (-32768 to 32767)");
      return false;
    case Range::Unsigned:
      if (value <= 0xFFFF) return true;
      Error(line, what + " " + Hex(value) + " does not fit in 16 unsigned bits (0 to 0xFFFF)");
      return false;
    case Range::Shift:
      if (value <= 31) return true;
      Error(line, "shift amount " + std::to_string(value) + " is not between 0 and 31");
      return false;
  }
  return false;
}

// "[ra]", "[ra + e]", "[ra - e]" or "[e]".
bool Assembler::Memory(const std::string& text, int line, unsigned& base, std::uint32_t& offset) {
  // The size test comes first because front() and back() need a nonempty string.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
    Error(line, "expected a memory operand [ra + offset], found '" + text + "'");
    return false;
  }
  const std::string inside = Trim(std::string_view(text).substr(1, text.size() - 2));
  std::size_t i = 0;
  while (i < inside.size() && IdentChar(inside[i])) ++i;
  // The whole leading name has to be a register. "[r1 + 4]" splits into r1 and "+ 4"; in "[table +
  // 2]" the name is no register, so all of the inside is evaluated as an offset from the zero
  // register.
  const std::optional<unsigned> reg = RegisterOf(inside.substr(0, i));
  if (!reg) {
    base = VX_REG_ZERO;
    return Value(inside, line, offset);
  }
  base = *reg;
  const std::string rest = Trim(std::string_view(inside).substr(i));
  if (rest.empty()) {
    offset = 0;
    return true;
  }
  if (rest[0] != '+' && rest[0] != '-') {
    Error(line, "expected + or - after the base register in '" + text + "'");
    return false;
  }
  if (!Value(rest.substr(1), line, offset)) return false;
  // Negation wraps modulo 2^32: 4 becomes 0xFFFFFFFC, which a Signed range check reads as -4.
  if (rest[0] == '-') offset = 0u - offset;
  return true;
}

bool Assembler::Operands(const Statement& s, const Mnemonic& m, std::size_t low, std::size_t high) {
  if (s.args.size() >= low && s.args.size() <= high) return true;
  UsageError(s.line, s.op, m.usage);
  return false;
}

// In each case the operand count is tested first, which makes the s.args indexing valid, and the
// || chain stops at the first failure, so a statement reports one error and writes no word.
void Assembler::Encode(const Statement& s, const Mnemonic& m, std::uint32_t here, std::uint32_t* out) {
  const int line = s.line;
  unsigned r1 = 0, r2 = 0, r3 = 0, r4 = 0;
  std::uint32_t value = 0;
  switch (m.format) {
    case OperandFormat::R3:
    case OperandFormat::Sync:
      if (!Operands(s, m, 3, 3) || !Reg(s.args[0], line, r1) || !Reg(s.args[1], line, r2) ||
          !Reg(s.args[2], line, r3)) return;
      out[0] = VX_ENCODE_R(m.opcode, r1, r2, r3);
      return;
    case OperandFormat::I3:
      if (!Operands(s, m, 3, 3) || !Reg(s.args[0], line, r1) || !Reg(s.args[1], line, r2) ||
          !Value(s.args[2], line, value) || !InRange(value, m.range, line, "immediate")) return;
      out[0] = VX_ENCODE_I(m.opcode, r1, r2, value);
      return;
    case OperandFormat::Lui:
      if (!Operands(s, m, 2, 2) || !Reg(s.args[0], line, r1) || !Value(s.args[1], line, value) ||
          !InRange(value, m.range, line, "immediate")) return;
      out[0] = VX_ENCODE_I(m.opcode, r1, 0, value);
      return;
    case OperandFormat::Ldl:
    case OperandFormat::Li:
      if (!Operands(s, m, 2, 2) || !Reg(s.args[0], line, r1) || !Value(s.args[1], line, value)) return;
      // The statement's size was settled earlier through long_form, and this choice must agree
      // with it: one word for the short form, two otherwise. The short form has no range check
      // here, so it relies on long_form being set for values that do not fit the immediate.
      if (m.format == OperandFormat::Li && !s.long_form) {
        out[0] = VX_ENCODE_I(VX_OP_ADDI, r1, VX_REG_ZERO, value);
      } else {
        out[0] = VX_ENCODE_I(VX_OP_LDL, r1, 0, 0);
        out[1] = value;
      }
      return;
    case OperandFormat::Mov:
      if (!Operands(s, m, 2, 2) || !Reg(s.args[0], line, r1) || !Reg(s.args[1], line, r2)) return;
      out[0] = VX_ENCODE_I(VX_OP_ADDI, r1, r2, 0);
      return;
    case OperandFormat::Ld:
    case OperandFormat::St:
      if (!Operands(s, m, 2, 2) || !Reg(s.args[0], line, r1) || !Memory(s.args[1], line, r2, value) ||
          !InRange(value, m.range, line, "offset")) return;
      out[0] = VX_ENCODE_I(m.opcode, r1, r2, value);
      return;
    case OperandFormat::Branch:
    case OperandFormat::Jump: {
      // The target is the last operand; a testing form has the tested register before it. Without
      // a test r3 stays 0.
      const std::size_t count = m.tests ? 2 : 1;
      if (!Operands(s, m, count, count)) return;
      if (m.tests && !Reg(s.args[0], line, r3)) return;
      if (!Value(s.args[count - 1], line, value)) return;
      if (m.format == OperandFormat::Jump) {
        out[0] = VX_ENCODE_J(VX_OP_JL, m.link, m.cond, r3, 0);
        // A jump carries its absolute target in a second word, so it needs no distance check.
        out[1] = value;
        return;
      }
      // The distance counts from the branch's own address, not the next instruction. Unsigned
      // subtraction wraps and the cast restores the sign: target 0x100 from 0x110 gives
      // 0xFFFFFFF0, or -16.
      const auto offset = static_cast<std::int32_t>(value - here);
      if (offset < -2048 || offset > 2047) {
        Error(line, "branch target " + Hex(value) + " is " + std::to_string(offset) +
                        " words away; a branch reaches -2048 to 2047 (use a j... jump)");
        return;
      }
      out[0] = VX_ENCODE_J(VX_OP_B, m.link, m.cond, r3, static_cast<std::uint32_t>(offset));
      return;
    }
    case OperandFormat::Jr:
      // "ret" shares this format but takes no operand; it jumps through the link register.
      if (s.op == "ret") {
        if (!Operands(s, m, 0, 0)) return;
        r4 = VX_REG_LR;
      } else if (!Operands(s, m, 1, 1) || !Reg(s.args[0], line, r4)) {
        return;
      }
      out[0] = VX_ENCODE_J(VX_OP_JR, m.link, m.cond, 0, r4 << VX_D_SHIFT);
      return;
    case OperandFormat::Fin:
      // Set before parsing, so that the return value register stands when the optional operand is
      // absent.
      r1 = VX_REG_RV;
      if (!Operands(s, m, 0, 1) || (s.args.size() == 1 && !Reg(s.args[0], line, r1))) return;
      out[0] = VX_ENCODE_R(m.opcode, r1, 0, 0);
      return;
    case OperandFormat::Rpc:
      if (!Operands(s, m, 4, 4) || !Reg(s.args[0], line, r1) || !Reg(s.args[1], line, r2) ||
          !Reg(s.args[2], line, r3) || !Reg(s.args[3], line, r4)) return;
      // VX_ENCODE_R takes three registers, so the fourth is merged into its field separately.
      out[0] = VX_ENCODE_R(m.opcode, r1, r2, r3) | (r4 << VX_D_SHIFT);
      return;
    case OperandFormat::Sleep:
    case OperandFormat::Cid:
      if (!Operands(s, m, 1, 1) || !Reg(s.args[0], line, r1)) return;
      out[0] = VX_ENCODE_R(m.opcode, r1, 0, 0);
      return;
    case OperandFormat::Nop:
      if (!Operands(s, m, 0, 0)) return;
      out[0] = VX_ENCODE_R(m.opcode, 0, 0, 0);
      return;
  }
}

// The entry: the .entry expression, else main, else the start of .text,
// else kCodeStart.
void Assembler::ResolveEntry(Program& program) {
  if (entry_line_ != 0) {
    // A failing .entry expression is reported and ends the search; main is not tried in its place.
    Value(entry_, entry_line_, program.entry);
    return;
  }
  auto main = symbols_.find("main");
  if (main != symbols_.end()) {
    program.entry = main->second.value;
    return;
  }
  // The default goes in first and a .text section overrides it; should several bear that name, the
  // last one wins.
  program.entry = kCodeStart;
  for (const SectionState& s : sections_) {
    if (s.out.name == ".text") program.entry = s.out.address;
  }
}

}  // namespace tk::board::as
