// Two passes over the source: the first sizes every statement and places the
// labels within their sections, the sections are then laid out, and the
// second pass evaluates the operands and encodes the words.
#include "as/assembler.h"

#include <elf.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

#include "tk40912/vx_isa.h"

namespace tk::board::as {
namespace {

constexpr const char* kRpcStatus = ".rpc_services";
constexpr const char* kRpcRing = ".rpc_services.bss";

std::string Hex(std::uint32_t value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), digits[value & 15]);
    value >>= 4;
  } while (value != 0);
  return "0x" + text;
}

std::string Trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$'; }
bool IdentChar(char c) { return IdentStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

std::optional<unsigned> RegisterOf(const std::string& text) {
  const std::string name = Lower(Trim(text));
  if (name == "zero") return VX_REG_ZERO;
  if (name == "rv") return VX_REG_RV;
  if (name == "lr") return VX_REG_LR;
  if (name == "sp") return VX_REG_SP;
  if (name.size() < 2 || name.size() > 3 || name[0] != 'r') return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(name[i] - '0');
  }
  if (name.size() == 3 && name[1] == '0') return std::nullopt;
  if (value >= VX_REGISTERS) return std::nullopt;
  return value;
}

// One escape sequence after a backslash at text[i]; advances i past it.
bool Escape(std::string_view text, std::size_t& i, std::uint32_t& value) {
  if (i >= text.size()) return false;
  const char c = text[i++];
  switch (c) {
    case 'n': value = '\n'; return true;
    case 't': value = '\t'; return true;
    case 'r': value = '\r'; return true;
    case '0': value = 0; return true;
    case '\\': case '"': case '\'': value = static_cast<unsigned char>(c); return true;
    case 'x': {
      value = 0;
      int digits = 0;
      while (i < text.size() && digits < 2 && std::isxdigit(static_cast<unsigned char>(text[i]))) {
        value = value * 16 + static_cast<std::uint32_t>(std::stoi(std::string(1, text[i]), nullptr, 16));
        ++i;
        ++digits;
      }
      return digits > 0;
    }
    default: return false;
  }
}

// Expressions: numbers (decimal, 0x, 0b), 'c', names, unary - and ~, + - *
// and parentheses, all in 32-bit arithmetic.
class Expression {
 public:
  // Returns a name's value, or nullopt when it is not known (yet).
  using Lookup = std::function<std::optional<std::uint32_t>(const std::string&)>;

  Expression(std::string_view text, Lookup lookup) : text_(text), lookup_(std::move(lookup)) {}

  bool Evaluate(std::uint32_t& value) {
    if (!Sum(value)) return false;
    Skip();
    if (pos_ != text_.size()) return Fail("unexpected '" + std::string(text_.substr(pos_)) + "' in expression");
    return unknown_.empty();
  }
  const std::string& error() const { return error_; }
  // The first name without a value (when Evaluate failed without an error).
  const std::string& unknown() const { return unknown_; }

 private:
  bool Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  void Skip() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  bool Sum(std::uint32_t& value) {
    if (!Product(value)) return false;
    for (;;) {
      Skip();
      if (pos_ >= text_.size() || (text_[pos_] != '+' && text_[pos_] != '-')) return true;
      const char op = text_[pos_++];
      std::uint32_t right = 0;
      if (!Product(right)) return false;
      value = op == '+' ? value + right : value - right;
    }
  }
  bool Product(std::uint32_t& value) {
    if (!Unary(value)) return false;
    for (;;) {
      Skip();
      if (pos_ >= text_.size() || text_[pos_] != '*') return true;
      ++pos_;
      std::uint32_t right = 0;
      if (!Unary(right)) return false;
      value *= right;
    }
  }
  bool Unary(std::uint32_t& value) {
    Skip();
    if (pos_ >= text_.size()) return Fail(text_.empty() ? "missing expression" : "expression ends too early");
    const char c = text_[pos_];
    if (c == '-' || c == '~') {
      ++pos_;
      if (!Unary(value)) return false;
      value = c == '-' ? 0u - value : ~value;
      return true;
    }
    if (c == '(') {
      ++pos_;
      if (!Sum(value)) return false;
      Skip();
      if (pos_ >= text_.size() || text_[pos_] != ')') return Fail("missing ')' in expression");
      ++pos_;
      return true;
    }
    if (c == '\'') {
      ++pos_;
      if (pos_ >= text_.size()) return Fail("unterminated character constant");
      if (text_[pos_] == '\\') {
        ++pos_;
        if (!Escape(text_, pos_, value)) return Fail("bad escape in character constant");
      } else {
        value = static_cast<unsigned char>(text_[pos_++]);
      }
      if (pos_ >= text_.size() || text_[pos_] != '\'') return Fail("unterminated character constant");
      ++pos_;
      return true;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) return Number(value);
    if (IdentStart(c)) {
      const std::size_t begin = pos_;
      while (pos_ < text_.size() && IdentChar(text_[pos_])) ++pos_;
      const std::string name(text_.substr(begin, pos_ - begin));
      if (RegisterOf(name)) return Fail("register " + name + " where a value is expected");
      const std::optional<std::uint32_t> known = lookup_(name);
      if (known) {
        value = *known;
      } else {
        if (unknown_.empty()) unknown_ = name;
        value = 0;
      }
      return true;
    }
    return Fail(std::string("unexpected '") + c + "' in expression");
  }
  bool Number(std::uint32_t& value) {
    unsigned base = 10;
    if (text_[pos_] == '0' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X')) {
      base = 16;
      pos_ += 2;
    } else if (text_[pos_] == '0' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == 'b' || text_[pos_ + 1] == 'B')) {
      base = 2;
      pos_ += 2;
    }
    const std::size_t begin = pos_;
    std::uint64_t result = 0;
    while (pos_ < text_.size() && std::isalnum(static_cast<unsigned char>(text_[pos_]))) {
      const char d = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[pos_])));
      unsigned digit = 0;
      if (d >= '0' && d <= '9') {
        digit = static_cast<unsigned>(d - '0');
      } else if (d >= 'a' && d <= 'f') {
        digit = static_cast<unsigned>(d - 'a' + 10);
      } else {
        digit = 99;
      }
      if (digit >= base) return Fail("bad digit '" + std::string(1, text_[pos_]) + "' in number");
      result = result * base + digit;
      if (result > 0xFFFFFFFFull) return Fail("number does not fit in 32 bits");
      ++pos_;
    }
    if (pos_ == begin) return Fail("number without digits");
    value = static_cast<std::uint32_t>(result);
    return true;
  }

  std::string_view text_;
  Lookup lookup_;
  std::size_t pos_ = 0;
  std::string error_;
  std::string unknown_;
};

// How each mnemonic is written and encoded.
enum class Kind { R3, I3, Lui, Ldl, Li, Mov, Ld, St, Branch, Jump, Jr, Fin, Sync, Sleep, Rpc, Cid, Nop };
enum class Range { Signed, Unsigned, Shift };

struct Mnemonic {
  Kind kind;
  std::uint32_t opcode = 0;
  Range range = Range::Signed;
  std::uint32_t cond = VX_COND_ALWAYS;
  std::uint32_t link = VX_REG_ZERO;
  bool tests = false;  // the first operand is the tested register
  const char* usage = "";
};

const std::unordered_map<std::string, Mnemonic>& Mnemonics() {
  static const std::unordered_map<std::string, Mnemonic> table = [] {
    std::unordered_map<std::string, Mnemonic> t;
    struct Alu {
      const char* name;
      std::uint32_t op;
      Range range;
    };
    const Alu alu[] = {{"add", VX_OP_ADD, Range::Signed},   {"sub", VX_OP_SUB, Range::Signed},
                       {"mul", VX_OP_MUL, Range::Signed},   {"and", VX_OP_AND, Range::Unsigned},
                       {"or", VX_OP_OR, Range::Unsigned},   {"xor", VX_OP_XOR, Range::Unsigned},
                       {"shl", VX_OP_SHL, Range::Shift},    {"shr", VX_OP_SHR, Range::Shift},
                       {"sra", VX_OP_SRA, Range::Shift},    {"seq", VX_OP_SEQ, Range::Signed},
                       {"sne", VX_OP_SNE, Range::Signed},   {"slt", VX_OP_SLT, Range::Signed},
                       {"sltu", VX_OP_SLTU, Range::Signed}, {"divu", VX_OP_DIVU, Range::Signed},
                       {"remu", VX_OP_REMU, Range::Signed}};
    for (const Alu& a : alu) {
      t[a.name] = Mnemonic{Kind::R3, a.op, Range::Signed, 0, 0, false, "rd, ra, rb"};
      t[std::string(a.name) + "i"] = Mnemonic{Kind::I3, a.op + VX_OP_IMMEDIATE, a.range, 0, 0, false, "rd, ra, value"};
    }
    t["lui"] = Mnemonic{Kind::Lui, VX_OP_LUI, Range::Unsigned, 0, 0, false, "rd, value"};
    t["ldl"] = Mnemonic{Kind::Ldl, VX_OP_LDL, Range::Signed, 0, 0, false, "rd, value"};
    t["li"] = Mnemonic{Kind::Li, VX_OP_LDL, Range::Signed, 0, 0, false, "rd, value"};
    t["mov"] = Mnemonic{Kind::Mov, VX_OP_ADDI, Range::Signed, 0, 0, false, "rd, ra"};
    t["ld"] = Mnemonic{Kind::Ld, VX_OP_LD, Range::Signed, 0, 0, false, "rd, [ra + offset]"};
    t["st"] = Mnemonic{Kind::St, VX_OP_ST, Range::Signed, 0, 0, false, "rs, [ra + offset]"};
    struct Cond {
      const char* suffix;
      std::uint32_t cond;
    };
    const Cond conds[] = {{"eqz", VX_COND_EQZ}, {"nez", VX_COND_NEZ}, {"ltz", VX_COND_LTZ},
                          {"gez", VX_COND_GEZ}, {"gtz", VX_COND_GTZ}, {"lez", VX_COND_LEZ}};
    for (const Cond& c : conds) {
      t[std::string("b") + c.suffix] = Mnemonic{Kind::Branch, VX_OP_B, Range::Signed, c.cond, 0, true, "rt, target"};
      t[std::string("j") + c.suffix] = Mnemonic{Kind::Jump, VX_OP_JL, Range::Signed, c.cond, 0, true, "rt, target"};
    }
    t["b"] = Mnemonic{Kind::Branch, VX_OP_B, Range::Signed, VX_COND_ALWAYS, 0, false, "target"};
    t["bl"] = Mnemonic{Kind::Branch, VX_OP_B, Range::Signed, VX_COND_ALWAYS, VX_REG_LR, false, "target"};
    t["jmp"] = Mnemonic{Kind::Jump, VX_OP_JL, Range::Signed, VX_COND_ALWAYS, 0, false, "target"};
    t["call"] = Mnemonic{Kind::Jump, VX_OP_JL, Range::Signed, VX_COND_ALWAYS, VX_REG_LR, false, "target"};
    t["jr"] = Mnemonic{Kind::Jr, VX_OP_JR, Range::Signed, VX_COND_ALWAYS, 0, false, "rs"};
    t["callr"] = Mnemonic{Kind::Jr, VX_OP_JR, Range::Signed, VX_COND_ALWAYS, VX_REG_LR, false, "rs"};
    t["ret"] = Mnemonic{Kind::Jr, VX_OP_JR, Range::Signed, VX_COND_ALWAYS, 0, false, ""};
    t["fin"] = Mnemonic{Kind::Fin, VX_OP_FIN, Range::Signed, 0, 0, false, "[rs]"};
    t["sync"] = Mnemonic{Kind::Sync, VX_OP_SYNC, Range::Signed, 0, 0, false, "ra, rb, rc"};
    t["sleep"] = Mnemonic{Kind::Sleep, VX_OP_SLEEP, Range::Signed, 0, 0, false, "rs"};
    t["rpc"] = Mnemonic{Kind::Rpc, VX_OP_RPC, Range::Signed, 0, 0, false, "rstatus, rring, rrequest, rreply"};
    t["cid"] = Mnemonic{Kind::Cid, VX_OP_CID, Range::Signed, 0, 0, false, "rd"};
    t["nop"] = Mnemonic{Kind::Nop, VX_OP_NOP, Range::Signed, 0, 0, false, ""};
    return t;
  }();
  return table;
}

struct Statement {
  int line = 0;
  int section = 0;
  std::uint32_t offset = 0;  // words from the section start
  std::uint32_t size = 0;    // words
  std::string op;            // lower-case mnemonic or directive
  std::vector<std::string> args;
  bool long_form = false;    // li: a literal word follows
};

struct SectionState {
  Section out;
  bool fixed = false;
  int first_line = 0;
};

struct Symbol {
  bool label = false;
  int section = 0;
  std::uint32_t offset = 0;  // labels
  std::uint32_t value = 0;   // constants, and labels once laid out
  int line = 0;
};

class Assembler {
 public:
  Assembler(const std::string& file, std::vector<std::string>& errors) : file_(file), errors_(errors) {}

  bool Run(std::string_view source, Program& program) {
    const std::size_t errors_before = errors_.size();
    int line_number = 0;
    std::size_t begin = 0;
    while (begin <= source.size()) {
      std::size_t end = source.find('\n', begin);
      if (end == std::string_view::npos) end = source.size();
      ++line_number;
      FirstPass(source.substr(begin, end - begin), line_number);
      begin = end + 1;
    }
    // The second pass runs even after errors, so that one run reports every
    // line in error; only an impossible layout stops it.
    const std::size_t errors_before_layout = errors_.size();
    LayOut();
    if (errors_.size() != errors_before_layout) return false;
    for (const Statement& s : statements_) SecondPass(s);
    ResolveEntry(program);
    if (errors_.size() != errors_before) return false;
    program.sections.clear();
    for (SectionState& s : sections_) program.sections.push_back(std::move(s.out));
    return true;
  }

 private:
  void Error(int line, const std::string& message) {
    errors_.push_back(file_ + ":" + std::to_string(line) + ": error: " + message);
  }

  // ---- first pass -------------------------------------------------------

  static std::string StripComment(std::string_view text) {
    bool in_string = false;
    bool in_char = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if ((in_string || in_char) && c == '\\') {
        ++i;
        continue;
      }
      if (!in_char && c == '"') in_string = !in_string;
      if (!in_string && c == '\'') in_char = !in_char;
      if (in_string || in_char) continue;
      if (c == ';' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/')) return std::string(text.substr(0, i));
    }
    return std::string(text);
  }

  // Splits operands at commas outside brackets, strings and characters.
  static std::vector<std::string> SplitOperands(const std::string& text) {
    std::vector<std::string> out;
    if (Trim(text).empty()) return out;
    std::string current;
    int depth = 0;
    bool in_string = false;
    bool in_char = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if ((in_string || in_char) && c == '\\' && i + 1 < text.size()) {
        current += c;
        current += text[++i];
        continue;
      }
      if (!in_char && c == '"') in_string = !in_string;
      if (!in_string && c == '\'') in_char = !in_char;
      if (!in_string && !in_char) {
        if (c == '[' || c == '(') ++depth;
        if (c == ']' || c == ')') --depth;
        if (c == ',' && depth == 0) {
          out.push_back(Trim(current));
          current.clear();
          continue;
        }
      }
      current += c;
    }
    out.push_back(Trim(current));
    return out;
  }

  int CurrentSection(int line) {
    if (current_ < 0) current_ = OpenSection(".text", line);
    return current_;
  }

  int OpenSection(const std::string& name, int line) {
    for (std::size_t i = 0; i < sections_.size(); ++i) {
      if (sections_[i].out.name == name) return static_cast<int>(i);
    }
    SectionState s;
    s.out.name = name;
    s.first_line = line;
    s.out.flags = SHF_ALLOC | (name == ".text" ? SHF_EXECINSTR : SHF_WRITE);
    if (name == kRpcStatus) s.out.size = VX_RPC_STATUS_WORDS;
    if (name == kRpcRing) {
      s.out.nobits = true;
      s.out.size = VX_RPC_AREA_WORDS;
    }
    sections_.push_back(std::move(s));
    return static_cast<int>(sections_.size()) - 1;
  }

  static bool Reserved(const std::string& name) { return name == kRpcStatus || name == kRpcRing; }

  // A value that must be known in the first pass (numbers and constants).
  bool Constant(const std::string& text, int line, std::uint32_t& value, const char* what) {
    Expression e(text, [this](const std::string& name) -> std::optional<std::uint32_t> {
      auto it = symbols_.find(name);
      if (it == symbols_.end() || it->second.label) return std::nullopt;
      return it->second.value;
    });
    if (e.Evaluate(value)) return true;
    if (!e.error().empty()) {
      Error(line, e.error());
    } else {
      Error(line, std::string(what) + " needs a value known here, not '" + e.unknown() + "'");
    }
    return false;
  }

  void Define(const std::string& name, const Symbol& symbol, int line) {
    if (RegisterOf(name)) {
      Error(line, "'" + name + "' is a register name");
      return;
    }
    auto [it, inserted] = symbols_.emplace(name, symbol);
    if (!inserted) Error(line, "symbol '" + name + "' already defined on line " + std::to_string(it->second.line));
  }

  void FirstPass(std::string_view raw, int line) {
    std::string text = Trim(StripComment(raw));
    // Labels.
    for (;;) {
      std::size_t i = 0;
      if (text.empty() || !IdentStart(text[0])) break;
      while (i < text.size() && IdentChar(text[i])) ++i;
      std::size_t j = i;
      while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
      if (j >= text.size() || text[j] != ':') break;
      const int section = CurrentSection(line);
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
    if (s.op[0] == '.') {
      Directive(s);
      return;
    }
    const auto& table = Mnemonics();
    auto it = table.find(s.op);
    if (it == table.end()) {
      Error(line, "unknown instruction '" + s.op + "'");
      return;
    }
    s.size = 1;
    if (it->second.kind == Kind::Ldl || it->second.kind == Kind::Jump) s.size = 2;
    if (it->second.kind == Kind::Li && s.args.size() == 2) {
      // The short form when the value is known now and fits 16 signed bits.
      Expression e(s.args[1], [this](const std::string& name) -> std::optional<std::uint32_t> {
        auto found = symbols_.find(name);
        if (found == symbols_.end() || found->second.label) return std::nullopt;
        return found->second.value;
      });
      std::uint32_t value = 0;
      const bool known = e.Evaluate(value);
      const auto v = static_cast<std::int32_t>(value);
      s.long_form = !known || v < -32768 || v > 32767;
      s.size = s.long_form ? 2 : 1;
    }
    Place(s);
  }

  std::uint32_t Size(int section) const {
    const Section& out = sections_[static_cast<std::size_t>(section)].out;
    return Reserved(out.name) ? 0 : out.size;
  }

  // Puts a statement with contents at the end of the current section.
  void Place(Statement& s) {
    s.section = CurrentSection(s.line);
    SectionState& state = sections_[static_cast<std::size_t>(s.section)];
    if (Reserved(state.out.name)) {
      Error(s.line, "section " + state.out.name + " is reserved by the assembler and takes only labels");
      return;
    }
    if (std::uint64_t{state.out.size} + s.size > VX_WORD_ADDRESS_LIMIT) {
      Error(s.line, "section " + state.out.name + " grows past the word address space");
      return;
    }
    s.offset = state.out.size;
    state.out.size += s.size;
    statements_.push_back(s);
  }

  void Directive(Statement& s) {
    const std::size_t n = s.args.size();
    auto want = [&](std::size_t low, std::size_t high, const char* usage) {
      if (n >= low && n <= high) return true;
      Error(s.line, "usage: " + s.op + (usage[0] != 0 ? " " : "") + usage);
      return false;
    };
    if (s.op == ".text" || s.op == ".data") {
      if (want(0, 0, "")) current_ = OpenSection(s.op, s.line);
    } else if (s.op == ".section") {
      if (!want(1, 2, "NAME[, ADDRESS]")) return;
      const std::string& name = s.args[0];
      if (name.empty() || !IdentStart(name[0]) ||
          !std::all_of(name.begin(), name.end(), [](char c) { return IdentChar(c); })) {
        Error(s.line, "bad section name '" + name + "'");
        return;
      }
      current_ = OpenSection(name, s.line);
      if (n == 2) {
        std::uint32_t address = 0;
        if (!Constant(s.args[1], s.line, address, "a section address")) return;
        FixAddress(s.line, address);
      }
    } else if (s.op == ".org") {
      if (!want(1, 1, "ADDRESS")) return;
      std::uint32_t address = 0;
      if (!Constant(s.args[0], s.line, address, ".org")) return;
      SectionState& state = sections_[static_cast<std::size_t>(CurrentSection(s.line))];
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
      s.size = address - static_cast<std::uint32_t>(here);
      Place(s);
    } else if (s.op == ".word") {
      if (n == 0) {
        Error(s.line, "usage: .word VALUE[, VALUE...]");
        return;
      }
      s.size = static_cast<std::uint32_t>(n);
      Place(s);
    } else if (s.op == ".space") {
      if (!want(1, 1, "WORDS")) return;
      std::uint32_t words = 0;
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
      if (entry_line_ != 0) {
        Error(s.line, ".entry already given on line " + std::to_string(entry_line_));
        return;
      }
      entry_ = s.args[0];
      entry_line_ = s.line;
    } else if (s.op == ".equ") {
      if (!want(2, 2, "NAME, VALUE")) return;
      const std::string& name = s.args[0];
      if (name.empty() || !IdentStart(name[0]) ||
          !std::all_of(name.begin(), name.end(), [](char c) { return IdentChar(c); })) {
        Error(s.line, "bad symbol name '" + name + "'");
        return;
      }
      std::uint32_t value = 0;
      if (!Constant(s.args[1], s.line, value, ".equ")) return;
      Define(name, Symbol{false, 0, 0, value, s.line}, s.line);
    } else {
      Error(s.line, "unknown directive '" + s.op + "'");
    }
  }

  void FixAddress(int line, std::uint32_t address) {
    SectionState& state = sections_[static_cast<std::size_t>(current_)];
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

  bool Chars(const std::string& text, int line, std::vector<std::uint32_t>& out) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
      Error(line, "expected a string in double quotes");
      return false;
    }
    const std::string_view body(text.data() + 1, text.size() - 2);
    for (std::size_t i = 0; i < body.size();) {
      if (body[i] == '\\') {
        ++i;
        std::uint32_t value = 0;
        if (!Escape(body, i, value)) {
          Error(line, "bad escape sequence in string");
          return false;
        }
        out.push_back(value);
      } else {
        out.push_back(static_cast<unsigned char>(body[i++]));
      }
    }
    return true;
  }

  // ---- layout -----------------------------------------------------------

  void LayOut() {
    std::uint64_t cursor = kCodeStart;
    for (SectionState& s : sections_) {
      if (s.out.nobits) {
        if (!s.fixed) s.out.address = kRingDefault;
        continue;
      }
      if (!s.fixed) s.out.address = static_cast<std::uint32_t>(cursor);
      cursor = std::uint64_t{s.out.address} + s.out.size;
    }
    for (std::size_t i = 0; i < sections_.size(); ++i) {
      const Section& a = sections_[i].out;
      if (std::uint64_t{a.address} + a.size > VX_WORD_ADDRESS_LIMIT) {
        Error(sections_[i].first_line, "section " + a.name + " ends beyond the word address space (0x40000000)");
        continue;
      }
      for (std::size_t j = 0; j < i; ++j) {
        const Section& b = sections_[j].out;
        if (a.size == 0 || b.size == 0) continue;
        if (a.address < std::uint64_t{b.address} + b.size && b.address < std::uint64_t{a.address} + a.size) {
          Error(sections_[i].first_line, "section " + a.name + " (words " + Hex(a.address) + " to " +
                                             Hex(a.address + a.size - 1) + ") overlaps section " + b.name +
                                             " (words " + Hex(b.address) + " to " + Hex(b.address + b.size - 1) + ")");
        }
      }
    }
    for (auto& [name, symbol] : symbols_) {
      if (symbol.label) symbol.value = sections_[static_cast<std::size_t>(symbol.section)].out.address + symbol.offset;
    }
    for (SectionState& s : sections_) {
      if (!s.out.nobits) s.out.words.assign(s.out.size, 0);
    }
  }

  // ---- second pass ------------------------------------------------------

  bool Value(const std::string& text, int line, std::uint32_t& value) {
    Expression e(text, [this](const std::string& name) -> std::optional<std::uint32_t> {
      auto it = symbols_.find(name);
      if (it == symbols_.end()) return std::nullopt;
      return it->second.value;
    });
    if (e.Evaluate(value)) return true;
    Error(line, !e.error().empty() ? e.error() : "undefined symbol '" + e.unknown() + "'");
    return false;
  }

  bool Reg(const std::string& text, int line, unsigned& reg) {
    const std::optional<unsigned> r = RegisterOf(text);
    if (!r) {
      Error(line, "expected a register (r0 to r15, zero, rv, lr, sp), found '" + text + "'");
      return false;
    }
    reg = *r;
    return true;
  }

  bool InRange(std::uint32_t value, Range range, int line, const std::string& what) {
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
  bool Memory(const std::string& text, int line, unsigned& base, std::uint32_t& offset) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
      Error(line, "expected a memory operand [ra + offset], found '" + text + "'");
      return false;
    }
    const std::string inside = Trim(std::string_view(text).substr(1, text.size() - 2));
    std::size_t i = 0;
    while (i < inside.size() && IdentChar(inside[i])) ++i;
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
    if (rest[0] == '-') offset = 0u - offset;
    return true;
  }

  void SecondPass(const Statement& s) {
    std::uint32_t* out = sections_[static_cast<std::size_t>(s.section)].out.words.data() + s.offset;
    const std::uint32_t here = sections_[static_cast<std::size_t>(s.section)].out.address + s.offset;
    if (s.op == ".word") {
      for (std::size_t i = 0; i < s.args.size(); ++i) Value(s.args[i], s.line, out[i]);
      return;
    }
    if (s.op == ".chars") {
      std::vector<std::uint32_t> chars;
      Chars(s.args[0], s.line, chars);
      std::copy(chars.begin(), chars.end(), out);
      return;
    }
    if (s.op[0] == '.') return;  // .org and .space: zero words
    const Mnemonic& m = Mnemonics().at(s.op);
    Encode(s, m, here, out);
  }

  bool Operands(const Statement& s, const Mnemonic& m, std::size_t low, std::size_t high) {
    if (s.args.size() >= low && s.args.size() <= high) return true;
    Error(s.line, "usage: " + s.op + (m.usage[0] != 0 ? " " : "") + m.usage);
    return false;
  }

  void Encode(const Statement& s, const Mnemonic& m, std::uint32_t here, std::uint32_t* out) {
    const int line = s.line;
    unsigned r1 = 0, r2 = 0, r3 = 0, r4 = 0;
    std::uint32_t value = 0;
    switch (m.kind) {
      case Kind::R3:
        if (!Operands(s, m, 3, 3) || !Reg(s.args[0], line, r1) || !Reg(s.args[1], line, r2) ||
            !Reg(s.args[2], line, r3)) return;
        out[0] = VX_ENCODE_R(m.opcode, r1, r2, r3);
        return;
      case Kind::I3:
        if (!Operands(s, m, 3, 3) || !Reg(s.args[0], line, r1) || !Reg(s.args[1], line, r2) ||
            !Value(s.args[2], line, value) || !InRange(value, m.range, line, "immediate")) return;
        out[0] = VX_ENCODE_I(m.opcode, r1, r2, value);
        return;
      case Kind::Lui:
        if (!Operands(s, m, 2, 2) || !Reg(s.args[0], line, r1) || !Value(s.args[1], line, value) ||
            !InRange(value, Range::Unsigned, line, "immediate")) return;
        out[0] = VX_ENCODE_I(m.opcode, r1, 0, value);
        return;
      case Kind::Ldl:
      case Kind::Li:
        if (!Operands(s, m, 2, 2) || !Reg(s.args[0], line, r1) || !Value(s.args[1], line, value)) return;
        if (m.kind == Kind::Li && !s.long_form) {
          out[0] = VX_ENCODE_I(VX_OP_ADDI, r1, VX_REG_ZERO, value);
        } else {
          out[0] = VX_ENCODE_I(VX_OP_LDL, r1, 0, 0);
          out[1] = value;
        }
        return;
      case Kind::Mov:
        if (!Operands(s, m, 2, 2) || !Reg(s.args[0], line, r1) || !Reg(s.args[1], line, r2)) return;
        out[0] = VX_ENCODE_I(VX_OP_ADDI, r1, r2, 0);
        return;
      case Kind::Ld:
      case Kind::St:
        if (!Operands(s, m, 2, 2) || !Reg(s.args[0], line, r1) || !Memory(s.args[1], line, r2, value) ||
            !InRange(value, Range::Signed, line, "offset")) return;
        out[0] = VX_ENCODE_I(m.opcode, r1, r2, value);
        return;
      case Kind::Branch:
      case Kind::Jump: {
        const std::size_t count = m.tests ? 2 : 1;
        if (!Operands(s, m, count, count)) return;
        if (m.tests && !Reg(s.args[0], line, r3)) return;
        if (!Value(s.args[count - 1], line, value)) return;
        if (m.kind == Kind::Jump) {
          out[0] = VX_ENCODE_J(VX_OP_JL, m.link, m.cond, r3, 0);
          out[1] = value;
          return;
        }
        const auto offset = static_cast<std::int32_t>(value - here);
        if (offset < -2048 || offset > 2047) {
          Error(line, "branch target " + Hex(value) + " is " + std::to_string(offset) +
                          " words away; a branch reaches -2048 to 2047 (use a j... jump)");
          return;
        }
        out[0] = VX_ENCODE_J(VX_OP_B, m.link, m.cond, r3, static_cast<std::uint32_t>(offset));
        return;
      }
      case Kind::Jr:
        if (s.op == "ret") {
          if (!Operands(s, m, 0, 0)) return;
          r4 = VX_REG_LR;
        } else if (!Operands(s, m, 1, 1) || !Reg(s.args[0], line, r4)) {
          return;
        }
        out[0] = VX_ENCODE_J(VX_OP_JR, m.link, m.cond, 0, r4 << VX_D_SHIFT);
        return;
      case Kind::Fin:
        r1 = VX_REG_RV;
        if (!Operands(s, m, 0, 1) || (s.args.size() == 1 && !Reg(s.args[0], line, r1))) return;
        out[0] = VX_ENCODE_R(m.opcode, r1, 0, 0);
        return;
      case Kind::Sync:
        if (!Operands(s, m, 3, 3) || !Reg(s.args[0], line, r1) || !Reg(s.args[1], line, r2) ||
            !Reg(s.args[2], line, r3)) return;
        out[0] = VX_ENCODE_R(m.opcode, r1, r2, r3);
        return;
      case Kind::Rpc:
        if (!Operands(s, m, 4, 4) || !Reg(s.args[0], line, r1) || !Reg(s.args[1], line, r2) ||
            !Reg(s.args[2], line, r3) || !Reg(s.args[3], line, r4)) return;
        out[0] = VX_ENCODE_R(m.opcode, r1, r2, r3) | (r4 << VX_D_SHIFT);
        return;
      case Kind::Sleep:
      case Kind::Cid:
        if (!Operands(s, m, 1, 1) || !Reg(s.args[0], line, r1)) return;
        out[0] = VX_ENCODE_R(m.opcode, r1, 0, 0);
        return;
      case Kind::Nop:
        if (!Operands(s, m, 0, 0)) return;
        out[0] = VX_ENCODE_R(m.opcode, 0, 0, 0);
        return;
    }
  }

  void ResolveEntry(Program& program) {
    if (entry_line_ != 0) {
      Value(entry_, entry_line_, program.entry);
      return;
    }
    auto main = symbols_.find("main");
    if (main != symbols_.end()) {
      program.entry = main->second.value;
      return;
    }
    program.entry = kCodeStart;
    for (const SectionState& s : sections_) {
      if (s.out.name == ".text") program.entry = s.out.address;
    }
  }

  const std::string& file_;
  std::vector<std::string>& errors_;
  std::vector<SectionState> sections_;
  std::map<std::string, Symbol> symbols_;
  std::vector<Statement> statements_;
  int current_ = -1;
  std::string entry_;
  int entry_line_ = 0;
};

}  // namespace

bool Assemble(std::string_view source, const std::string& file, Program& program, std::vector<std::string>& errors) {
  Assembler assembler(file, errors);
  return assembler.Run(source, program);
}

}  // namespace tk::board::as
