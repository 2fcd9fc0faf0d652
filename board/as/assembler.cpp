// The assembler's driver: the first pass over every line, the layout, then
// the second pass over every statement.
#include "as/assembler.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "as/passes.h"

namespace tk::board::as {

std::string Hex(std::uint32_t value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), digits[value & 15]);
    value >>= 4;
  } while (value != 0);
  return "0x" + text;
}

bool Assembler::Run(std::string_view source, Program& program) {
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
  CollectSymbols(program);
  CollectPlacements(program);
  return true;
}

// Labels in section and address order, each sized up to the next label at a
// higher address (labels at one address share their size), then the
// constants in the order of their lines.
void Assembler::CollectSymbols(Program& program) const {
  struct Named {
    const std::string* name;
    const Symbol* symbol;
  };
  std::vector<Named> labels;
  std::vector<Named> constants;
  for (const auto& [name, symbol] : symbols_) (symbol.label ? labels : constants).push_back({&name, &symbol});
  std::sort(labels.begin(), labels.end(), [](const Named& a, const Named& b) {
    return std::tie(a.symbol->section, a.symbol->offset, a.symbol->line) <
           std::tie(b.symbol->section, b.symbol->offset, b.symbol->line);
  });
  std::sort(constants.begin(), constants.end(),
            [](const Named& a, const Named& b) { return a.symbol->line < b.symbol->line; });

  program.symbols.clear();
  for (std::size_t k = 0; k < labels.size(); ++k) {
    const Symbol& label = *labels[k].symbol;
    std::uint32_t end = program.sections[static_cast<std::size_t>(label.section)].size;
    for (std::size_t n = k + 1; n < labels.size() && labels[n].symbol->section == label.section; ++n) {
      if (labels[n].symbol->offset > label.offset) {
        end = labels[n].symbol->offset;
        break;
      }
    }
    program.symbols.push_back(ProgramSymbol{*labels[k].name, label.section, label.value, end - label.offset});
  }
  for (const Named& c : constants) program.symbols.push_back(ProgramSymbol{*c.name, -1, c.symbol->value, 0});
}

// One placement per line that places or names anything: its statement, else
// the place of its labels.
void Assembler::CollectPlacements(Program& program) const {
  std::map<int, Placement> by_line;
  for (const Statement& s : statements_) {
    by_line[s.line] = Placement{s.line, s.section, s.offset, s.size, s.op == ".space" || s.op == ".org"};
  }
  for (const auto& [name, symbol] : symbols_) {
    if (symbol.label) by_line.emplace(symbol.line, Placement{symbol.line, symbol.section, symbol.offset, 0, false});
  }
  program.placements.clear();
  for (const auto& [line, placement] : by_line) program.placements.push_back(placement);
}

void Assembler::Error(int line, const std::string& message) {
  errors_.push_back(file_ + ":" + std::to_string(line) + ": error: " + message);
}

void Assembler::UsageError(int line, const std::string& op, std::string_view usage) {
  Error(line, "usage: " + op + (usage.empty() ? "" : " ") + std::string(usage));
}

bool Assemble(std::string_view source, const std::string& file, Program& program, std::vector<std::string>& errors) {
  Assembler assembler(file, errors);
  return assembler.Run(source, program);
}

}  // namespace tk::board::as
