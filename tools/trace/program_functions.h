// The functions of a board program, from its ELF symbol table: ARM
// functions by byte address, VX labels of code by word address (their
// sizes count bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tk::tool {

class ProgramFunctions {
 public:
  // Reads the program; nullopt with a message in `error`.
  static std::optional<ProgramFunctions> Read(const std::string& path, std::string& error);

  bool IsVx() const { return vx_; }
  // The function that holds `pc`; empty when none does.
  std::string At(std::uint32_t pc) const;

 private:
  struct Function {
    std::uint32_t begin;
    std::uint32_t end;  // begin when the symbol has no size: up to the next one
    std::string name;
  };
  bool vx_ = false;
  std::vector<Function> functions_;  // by begin
};

}  // namespace tk::tool
