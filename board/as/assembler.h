// The VX assembler: source text to sections of words, and those sections to
// an ELF32 program file that the loader takes. The syntax is described in
// docs/vx-isa.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tk40912/shared_region.h"

namespace tk::board::as {

// Default placement (word addresses).
inline constexpr std::uint32_t kCodeStart = 0x200;      // after the start stub area
inline constexpr std::uint32_t kRingDefault = 0xD0000;  // first word of cluster memory a VX core reaches
// The shared region (tk40912/shared_region.h) as a VX core's words.
inline constexpr std::uint32_t kSharedDefault = TK_SHARED_REGION_VX;
inline constexpr std::uint32_t kSharedWords = TK_SHARED_REGION_LENGTH / 4;

struct Section {
  std::string name;
  std::uint32_t address = 0;  // word address
  bool nobits = false;        // occupies memory but no file bytes
  std::uint32_t size = 0;     // words
  std::vector<std::uint32_t> words;  // the contents (empty for nobits)
  std::uint32_t flags = 0;    // SHF_* bits
};

// A name of the program for the file's symbol table: a label, or a .equ
// constant (section -1).
struct ProgramSymbol {
  std::string name;
  int section = -1;         // index in Program::sections
  std::uint32_t value = 0;  // a label's word address, a constant's value
  std::uint32_t size = 0;   // words up to the next higher label of the section, or to its end
};

// Where a source line put its contents, for the listing: its statement, or
// for a line with only labels the place they name (size 0).
struct Placement {
  int line = 0;
  int section = 0;
  std::uint32_t offset = 0;  // words from the section start
  std::uint32_t size = 0;    // words
  bool fill = false;         // zero words of .space or .org
};

struct Program {
  std::vector<Section> sections;       // in order of first appearance
  std::uint32_t entry = 0;             // word address
  std::vector<ProgramSymbol> symbols;  // labels by section and address, then constants by line
  std::vector<Placement> placements;   // by line; at most one per line
};

// Assembles `source`; messages name `file` and the line. Returns false (with
// at least one message in `errors`) when the source has an error.
bool Assemble(std::string_view source, const std::string& file, Program& program, std::vector<std::string>& errors);

// Writes the program as an ELF32 little-endian executable with the given
// e_flags (4 or 6), its symbols in .symtab. Throws ELF_ERROR when the file
// cannot be written.
void WriteElf(const Program& program, const std::string& path, std::uint32_t flags);

// Words a listing row shows; more words continue on rows of their own.
inline constexpr std::size_t kListingWordsPerRow = 4;

// The listing of an assembled program: for each line of `source` its number
// (5 columns), the word address (8 hex digits) of what the line places or
// names, up to kListingWordsPerRow of its words (8 hex digits each) and the
// source text, every field one blank apart, two before the text; trailing
// blanks dropped. Zero fill shows only its address.
std::string Listing(std::string_view source, const Program& program);

}  // namespace tk::board::as
