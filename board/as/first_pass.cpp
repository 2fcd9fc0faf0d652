// The first pass: labels, directives and the size of every statement, each
// placed at the end of its section. Values here must be known already:
// numbers and constants defined above.
#include <elf.h>

#include <cctype>

#include "as/expression.h"
#include "as/lexer.h"
#include "as/passes.h"
#include "tk40912/rpc.h"
#include "tk40912/shared_region.h"
#include "tk40912/vx_isa.h"

namespace tk::board::as {
namespace {

// The remote-call areas: the status block with file contents, the ring and
// reply block without. Their sizes are fixed; a program only labels them.
constexpr const char* kRpcStatus = TK_RPC_STATUS_SECTION;
constexpr const char* kRpcRing = TK_RPC_RING_SECTION;

// Place refuses statements in these two sections and Size reports 0 for them, so a label in either
// one gets offset 0, the start of the area.
bool Reserved(const std::string& name) { return name == kRpcStatus || name == kRpcRing; }

// The shared region's section: labels and .space name its words, which no
// load writes.
constexpr const char* kShared = TK_SHARED_SECTION;

}  // namespace

// Peels the labels off one line, then treats what is left as a directive or an instruction. Lines
// must come in source order, since each label and statement takes its offset from what was placed
// before it.
void Assembler::FirstPass(std::string_view raw, int line) {
  std::string text = Trim(StripComment(raw));
  // Labels.
  for (;;) {
    std::size_t i = 0;
    if (text.empty() || !IdentStart(text[0])) break;
    while (i < text.size() && IdentChar(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    // Without a colon the identifier is the operation itself, so text is left whole for the split
    // below.
    if (j >= text.size() || text[j] != ':') break;
    const int section = CurrentSection(line);
    // The offset is the section's size before this line's own statement is placed. In "a: b: nop"
    // both labels get the same offset, that of the nop. The value stays 0 until LayOut adds the
    // section's address.
    Define(text.substr(0, i), Symbol{true, section, Size(section), 0, line}, line);
    text = Trim(text.substr(j + 1));
  }
  if (text.empty()) return;
  std::size_t i = 0;
  while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  Statement s;
  s.line = line;
  s.op = Lower(text.substr(0, i));
  s.args = SplitOperands(text.substr(i));
  // text is trimmed and not empty here, so op has at least one character to index.
  if (s.op[0] == '.') {
    Directive(s);
    return;
  }
  const Mnemonic* m = FindMnemonic(s.op);
  if (m == nullptr) {
    Error(line, "unknown instruction '" + s.op + "'");
    return;
  }
  s.size = m->words;
  if (m->format == OperandFormat::Li && s.args.size() == 2) {
    // The short form when the value is known now and fits 16 signed bits.
    Expression e(s.args[1], [this](const std::string& name) { return KnownConstant(name); });
    std::uint32_t value = 0;
    const bool known = e.Evaluate(value);
    const auto v = static_cast<std::int32_t>(value);
    // The choice must be made now because the offsets of later labels depend on it. "li r1, -1"
    // evaluates to 0xFFFFFFFF, which reads as -1 and takes one word; 0xFFFF reads as 65535 and
    // takes two. Labels, and constants defined further down, are unknown here and so get the long
    // form.
    s.long_form = !known || v < -32768 || v > 32767;
    s.size = s.long_form ? 2 : 1;
  }
  Place(s);
}

void Assembler::Directive(Statement& s) {
  const std::size_t n = s.args.size();
  auto want = [&](std::size_t low, std::size_t high, const char* usage) {
    if (n >= low && n <= high) return true;
    UsageError(s.line, s.op, usage);
    return false;
  };
  if (s.op == ".text" || s.op == ".data") {
    if (want(0, 0, "")) current_ = OpenSection(s.op, s.line);
  } else if (s.op == ".section") {
    if (!want(1, 2, "NAME[, ADDRESS]")) return;
    const std::string& name = s.args[0];
    if (!IsIdentifier(name)) {
      Error(s.line, "bad section name '" + name + "'");
      return;
    }
    current_ = OpenSection(name, s.line);
    if (n == 2) {
      std::uint32_t address = 0;
      // The section is already open and current at this point, so after a bad address the
      // following lines still go into it.
      if (!Constant(s.args[1], s.line, address, "a section address")) return;
      FixAddress(s.line, address);
    }
  } else if (s.op == ".org") {
    if (!want(1, 1, "ADDRESS")) return;
    std::uint32_t address = 0;
    if (!Constant(s.args[0], s.line, address, ".org")) return;
    SectionState& state = sections_[static_cast<std::size_t>(CurrentSection(s.line))];
    // In an empty section without an address, .org acts like the ADDRESS operand of .section.
    // CurrentSection has run by now, so current_ is a valid index.
    if (!state.fixed && Size(current_) == 0) {
      FixAddress(s.line, address);
      return;
    }
    if (!state.fixed) {
      Error(s.line, ".org in section " + state.out.name + ", which has contents but no fixed address");
      return;
    }
    const std::uint64_t here = std::uint64_t{state.out.address} + Size(current_);
    if (address < here) {
      Error(s.line, ".org " + Hex(address) + " lies before the current address " + Hex(static_cast<std::uint32_t>(here)));
      return;
    }
    // The gap becomes a statement of its own. With the section at 0x100 and 0x10 words placed,
    // here is 0x110, and ".org 0x120" takes 0x10 words.
    s.size = address - static_cast<std::uint32_t>(here);
    Place(s);
  } else if (s.op == ".word") {
    if (n == 0) {
      Error(s.line, "usage: .word VALUE[, VALUE...]");
      return;
    }
    // Only the number of operands matters for the size; the values are not evaluated in this pass,
    // so they may name labels defined further down.
    s.size = static_cast<std::uint32_t>(n);
    Place(s);
  } else if (s.op == ".space") {
    if (!want(1, 1, "WORDS")) return;
    std::uint32_t words = 0;
    // The count must be known now, because everything after it in the section is placed behind
    // these words.
    if (!Constant(s.args[0], s.line, words, ".space")) return;
    s.size = words;
    Place(s);
  } else if (s.op == ".chars") {
    if (!want(1, 1, "\"TEXT\"")) return;
    std::vector<std::uint32_t> chars;
    if (!Chars(s.args[0], s.line, chars)) return;
    s.size = static_cast<std::uint32_t>(chars.size());
    Place(s);
  } else if (s.op == ".entry") {
    if (!want(1, 1, "ADDRESS")) return;
    // entry_line_ is 0 until an .entry is accepted, so it doubles as the mark that one was given.
    if (entry_line_ != 0) {
      Error(s.line, ".entry already given on line " + std::to_string(entry_line_));
      return;
    }
    // Kept as text, since a label has no address before LayOut.
    entry_ = s.args[0];
    entry_line_ = s.line;
  } else if (s.op == ".equ") {
    if (!want(2, 2, "NAME, VALUE")) return;
    const std::string& name = s.args[0];
    if (!IsIdentifier(name)) {
      Error(s.line, "bad symbol name '" + name + "'");
      return;
    }
    std::uint32_t value = 0;
    // A constant may build only on constants defined above it, as KnownConstant finds nothing
    // else.
    if (!Constant(s.args[1], s.line, value, ".equ")) return;
    Define(name, Symbol{false, 0, 0, value, s.line}, s.line);
  } else {
    Error(s.line, "unknown directive '" + s.op + "'");
  }
}

int Assembler::CurrentSection(int line) {
  // current_ is -1 until a section is opened, so source that starts without a section directive
  // goes into .text.
  if (current_ < 0) current_ = OpenSection(".text", line);
  return current_;
}

// Returns the index of the section, creating it on first use; naming it again continues it where
// it left off. Keep indices rather than references across this call, because push_back may move
// the elements of sections_.
int Assembler::OpenSection(const std::string& name, int line) {
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    if (sections_[i].out.name == name) return static_cast<int>(i);
  }
  SectionState s;
  s.out.name = name;
  s.first_line = line;
  // Only the exact name .text is executable; any other section is writable instead.
  s.out.flags = SHF_ALLOC | (name == ".text" ? SHF_EXECINSTR : SHF_WRITE);
  if (name == kRpcStatus) s.out.size = TK_RPC_STATUS_WORDS;
  if (name == kRpcRing) {
    s.out.nobits = true;
    s.out.size = TK_RPC_AREA_WORDS;
  }
  // Its size still grows with each .space, but LayOut leaves nobits sections out of its running
  // address and gives them no words.
  if (name == kShared) s.out.nobits = true;
  sections_.push_back(std::move(s));
  return static_cast<int>(sections_.size()) - 1;
}

void Assembler::FixAddress(int line, std::uint32_t address) {
  SectionState& state = sections_[static_cast<std::size_t>(current_)];
  // Giving the same address again is accepted, even after contents, so a section can be reopened
  // with its full directive.
  if (state.fixed && state.out.address != address) {
    Error(line, "section " + state.out.name + " already placed at " + Hex(state.out.address));
    return;
  }
  if (!state.fixed && Size(current_) != 0) {
    Error(line, "section " + state.out.name + " already has contents; give its address before them");
    return;
  }
  if (address >= VX_WORD_ADDRESS_LIMIT) {
    Error(line, "address " + Hex(address) + " is beyond the word address space (below 0x40000000)");
    return;
  }
  state.fixed = true;
  state.out.address = address;
}

std::optional<std::uint32_t> Assembler::KnownConstant(const std::string& name) const {
  auto it = symbols_.find(name);
  // A label's value is still 0 in this pass, so it counts as unknown rather than yielding a wrong
  // number.
  if (it == symbols_.end() || it->second.label) return std::nullopt;
  return it->second.value;
}

bool Assembler::Constant(const std::string& text, int line, std::uint32_t& value, const char* what) {
  Expression e(text, [this](const std::string& name) { return KnownConstant(name); });
  if (e.Evaluate(value)) return true;
  // Evaluate fails in two ways: with a message in error(), or with error() empty and the name it
  // could not resolve in unknown().
  if (!e.error().empty()) {
    Error(line, e.error());
  } else {
    Error(line, std::string(what) + " needs a value known here, not '" + e.unknown() + "'");
  }
  return false;
}

void Assembler::Define(const std::string& name, const Symbol& symbol, int line) {
  // RegisterOf ignores case, so "SP" is refused as well as "sp".
  if (RegisterOf(name)) {
    Error(line, "'" + name + "' is a register name");
    return;
  }
  auto [it, inserted] = symbols_.emplace(name, symbol);
  // Labels and constants share one map, and emplace keeps the first definition, so the symbol
  // returned here supplies the earlier line.
  if (!inserted) Error(line, "symbol '" + name + "' already defined on line " + std::to_string(it->second.line));
}

// The words a section's statements take so far; the reserved sections have
// their fixed size but no statements.
std::uint32_t Assembler::Size(int section) const {
  const Section& out = sections_[static_cast<std::size_t>(section)].out;
  return Reserved(out.name) ? 0 : out.size;
}

// Puts a statement with contents at the end of the current section.
void Assembler::Place(Statement& s) {
  s.section = CurrentSection(s.line);
  SectionState& state = sections_[static_cast<std::size_t>(s.section)];
  if (Reserved(state.out.name)) {
    Error(s.line, "section " + state.out.name + " is reserved by the assembler and takes only labels");
    return;
  }
  if (state.out.name == kShared && s.op != ".space") {
    Error(s.line, "section " + state.out.name + " has no contents in the file and takes only labels and .space");
    return;
  }
  // The sum is taken in 64 bits because .space can ask for any 32-bit count: 0x10 + 0xFFFFFFF8
  // would wrap to 8 and pass the check.
  if (std::uint64_t{state.out.size} + s.size > VX_WORD_ADDRESS_LIMIT) {
    Error(s.line, "section " + state.out.name + " grows past the word address space");
    return;
  }
  // The offset must be read before the size grows. A statement refused above takes no room and is
  // not recorded.
  s.offset = state.out.size;
  state.out.size += s.size;
  statements_.push_back(s);
}

// The words of a string in double quotes, one character each; the second
// pass reads them again to store them.
bool Assembler::Chars(const std::string& text, int line, std::vector<std::uint32_t>& out) {
  // The length test rejects a lone quote, which is both front and back, and keeps size() - 2 from
  // wrapping below.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    Error(line, "expected a string in double quotes");
    return false;
  }
  const std::string_view body(text.data() + 1, text.size() - 2);
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] == '\\') {
      // Steps over the backslash; Escape then moves i past the rest, which is why the loop has no
      // increment. The body \x41B gives two words, 0x41 and 'B'.
      ++i;
      std::uint32_t value = 0;
      if (!Escape(body, i, value)) {
        Error(line, "bad escape sequence in string");
        return false;
      }
      out.push_back(value);
    } else {
      // The cast keeps bytes above 127 from being sign-extended into large words.
      out.push_back(static_cast<unsigned char>(body[i++]));
    }
  }
  return true;
}

}  // namespace tk::board::as
