// Where a code address of a program lies, for a fault line: the function (or
// label) from the program file's symbol table and, when the file carries a
// DWARF line table, the source file and line.
#pragma once

#include <cstdint>
#include <string>

namespace tk::run {

struct CodePlace {
  std::string function;  // "main", or empty when no symbol covers the address
  std::uint32_t offset = 0;
  std::string file;      // "fault.c", or empty without line information
  unsigned line = 0;
};

// The place of `address` (in the program's own units: bytes for ARM, words
// for VX) in `program_file`; empty fields for what the file does not tell.
// Never throws: an unreadable or hostile file tells nothing.
CodePlace LocateCode(const char* program_file, std::uint32_t address);

// "main+0x1c, fault.c:12", "main+0x1c", "fault.c:12" or "".
std::string DescribePlace(const CodePlace& place);

}  // namespace tk::run
