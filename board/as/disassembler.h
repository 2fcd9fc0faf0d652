// The VX disassembler: a program file's code sections as a listing, each
// word with its address and the instruction it encodes, the labels of the
// symbol table before the words they name and as the targets of jumps and
// literals. gdb has no VX disassembler; this is the listing to read beside it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tk::board::as {

// Labels by word address, with the words they cover (their symbols' sizes).
struct Label {
  std::string name;
  std::uint32_t words = 0;
};
using LabelMap = std::map<std::uint32_t, Label>;

// The instruction at `words[0]` (word address `address`), with `available`
// words from there: its text, and in `length` the words it takes (1 or 2).
// A word that is no instruction reads ".word 0x...".
std::string DisassembleInstruction(const std::uint32_t* words, std::size_t available, std::uint32_t address,
                                   const LabelMap& labels, unsigned& length);

// The listing of a program file; false with a message in `error` when the
// file cannot be read as a VX program file.
bool DisassembleFile(const std::string& path, std::string& listing, std::string& error);

}  // namespace tk::board::as
