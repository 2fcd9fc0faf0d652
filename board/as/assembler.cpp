// The assembler's driver: the first pass over every line, the layout, then
// the second pass over every statement.
#include "as/assembler.h"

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
  return true;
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
