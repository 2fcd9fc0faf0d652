// The VX assembler: source text to sections of words, and those sections to
// an ELF32 program file that the loader takes. The syntax is described in
// docs/vx-isa.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tk::board::as {

// Default placement (word addresses).
inline constexpr std::uint32_t kCodeStart = 0x200;      // after the start stub area
inline constexpr std::uint32_t kRingDefault = 0xD0000;  // first word of cluster memory a VX core reaches

struct Section {
  std::string name;
  std::uint32_t address = 0;  // word address
  bool nobits = false;        // occupies memory but no file bytes
  std::uint32_t size = 0;     // words
  std::vector<std::uint32_t> words;  // the contents (empty for nobits)
  std::uint32_t flags = 0;    // SHF_* bits
};

struct Program {
  std::vector<Section> sections;  // in order of first appearance
  std::uint32_t entry = 0;        // word address
};

// Assembles `source`; messages name `file` and the line. Returns false (with
// at least one message in `errors`) when the source has an error.
bool Assemble(std::string_view source, const std::string& file, Program& program, std::vector<std::string>& errors);

// Writes the program as an ELF32 little-endian executable with the given
// e_flags (4 or 6). Throws ELF_ERROR when the file cannot be written.
void WriteElf(const Program& program, const std::string& path, std::uint32_t flags);

}  // namespace tk::board::as
