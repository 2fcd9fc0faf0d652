/*
 * Builds a sorted list of a program's functions from its ELF symbols and finds the one that holds
 * a given pc. Read fills and sorts the list, and At relies on that order for its binary search. A
 * pc must be in the unit of the program's own addresses, bytes for ARM and words for VX.
 */
#include "program_functions.h"

#include <algorithm>
#include <exception>

#include "elf/tk_elf.h"

namespace tk::tool {
namespace {

constexpr std::uint16_t kMachineArm = 40;
constexpr std::uint16_t kMachineVx = 0xFA32;
constexpr unsigned char kTypeFunction = 2;

}  // namespace

std::optional<ProgramFunctions> ProgramFunctions::Read(const std::string& path, std::string& error) {
  ProgramFunctions program;
  try {
    ELF file(path.c_str(), elf_cmd::kRead);
    const Elf32_Ehdr* header = file.Kind() == 1 ? file.GetEhdr(1) : nullptr;
    if (header == nullptr || (header->e_machine != kMachineArm && header->e_machine != kMachineVx)) {
      error = path + ": not an ARM or VX program";
      return std::nullopt;
    }
    // Set before the symbols are walked, because the callback chooses its address unit by it.
    program.vx_ = header->e_machine == kMachineVx;
    ForEachSectionSymbol(file, [&](const Elf32_Sym& symbol, const char* name) {
      if ((symbol.st_info & 0xF) != kTypeFunction) return;
      // Thumb functions carry bit 0; VX sizes count bytes of word-addressed code.
      const std::uint32_t begin = program.vx_ ? symbol.st_value : symbol.st_value & ~1u;
      // A VX function at 0x100 with size 32 covers 8 words and ends at 0x108.
      const std::uint32_t size = program.vx_ ? symbol.st_size / 4 : symbol.st_size;
      program.functions_.push_back({begin, begin + size, name});
    });
  } catch (const std::exception& failure) {
    // Exceptions stop here, so callers need only check for nullopt.
    error = path + ": " + failure.what();
    return std::nullopt;
  }
  std::sort(program.functions_.begin(), program.functions_.end(),
            [](const Function& a, const Function& b) { return a.begin < b.begin; });
  return program;
}

std::string ProgramFunctions::At(std::uint32_t pc) const {
  // The last function that begins at or below pc, and reaches it.
  auto after = std::upper_bound(functions_.begin(), functions_.end(), pc,
                                [](std::uint32_t value, const Function& f) { return value < f.begin; });
  if (after == functions_.begin()) return {};
  --after;
  // With functions at 0x100 to 0x120 and a sizeless one at 0x140, pc 0x130 lies in a gap and gives
  // nothing, while 0x150 gives the second.
  if (after->end == after->begin || pc < after->end) return after->name;
  return {};
}

}  // namespace tk::tool
