// The assembler's state between its passes. The first pass (first_pass.cpp)
// sizes every statement and places the labels within their sections, the
// layout (layout.cpp) gives the sections their addresses, and the second pass
// (second_pass.cpp) evaluates the operands and encodes the words.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "as/assembler.h"
#include "as/mnemonics.h"

namespace tk::board::as {

// An address or value as the messages write it: 0x and upper-case digits.
std::string Hex(std::uint32_t value);

// A line with contents: an instruction or a directive that takes words.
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

  bool Run(std::string_view source, Program& program);

 private:
  void Error(int line, const std::string& message);
  // "usage: OP OPERANDS" for a statement with the wrong number of operands.
  void UsageError(int line, const std::string& op, std::string_view usage);

  // First pass.
  void FirstPass(std::string_view raw, int line);
  void Directive(Statement& s);
  int CurrentSection(int line);
  int OpenSection(const std::string& name, int line);
  void FixAddress(int line, std::uint32_t address);
  bool Constant(const std::string& text, int line, std::uint32_t& value, const char* what);
  // A constant's value, or nullopt for labels and names not defined yet.
  std::optional<std::uint32_t> KnownConstant(const std::string& name) const;
  void Define(const std::string& name, const Symbol& symbol, int line);
  std::uint32_t Size(int section) const;
  void Place(Statement& s);
  bool Chars(const std::string& text, int line, std::vector<std::uint32_t>& out);

  // Layout.
  void LayOut();

  // Second pass.
  void SecondPass(const Statement& s);
  bool Value(const std::string& text, int line, std::uint32_t& value);
  bool Reg(const std::string& text, int line, unsigned& reg);
  bool InRange(std::uint32_t value, Range range, int line, const std::string& what);
  bool Memory(const std::string& text, int line, unsigned& base, std::uint32_t& offset);
  bool Operands(const Statement& s, const Mnemonic& m, std::size_t low, std::size_t high);
  void Encode(const Statement& s, const Mnemonic& m, std::uint32_t here, std::uint32_t* out);
  void ResolveEntry(Program& program);

  // What the program file and the listing take from the passes.
  void CollectSymbols(Program& program) const;
  void CollectPlacements(Program& program) const;

  const std::string& file_;
  std::vector<std::string>& errors_;
  std::vector<SectionState> sections_;
  std::map<std::string, Symbol> symbols_;
  std::vector<Statement> statements_;
  int current_ = -1;
  std::string entry_;
  int entry_line_ = 0;
};

}  // namespace tk::board::as
