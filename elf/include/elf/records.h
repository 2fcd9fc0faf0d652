// ELF32 record layouts (Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr, Elf32_Sym,
// Elf32_Rel, Elf32_Rela and the standard constants) come from the C library's
// <elf.h> (on Windows from elf32_records.h); this header adds the library's
// own codes.
#ifndef TK_ELF_RECORDS_H
#define TK_ELF_RECORDS_H

#ifdef _WIN32
#include "elf/elf32_records.h"
#else
#include <elf.h>
#endif

#include <cstdint>

// Data type codes of the records that the translation kernel knows.
namespace elf_type {
constexpr unsigned kNone = 0;      // no type; buffer translations treat it as bytes
constexpr unsigned kWord1 = 1;     // 32-bit value
constexpr unsigned kWord2 = 2;     // 32-bit value
constexpr unsigned kByte = 3;      // single byte
constexpr unsigned kHalf = 4;      // 16-bit value
constexpr unsigned kWord5 = 5;     // 32-bit value
constexpr unsigned kWord6 = 6;     // 32-bit value
constexpr unsigned kEhdr = 7;      // Elf32_Ehdr, 52 bytes
constexpr unsigned kPhdr = 8;      // Elf32_Phdr, 32 bytes
constexpr unsigned kShdr = 9;      // Elf32_Shdr, 40 bytes
constexpr unsigned kSym = 10;      // Elf32_Sym, 16 bytes
constexpr unsigned kRel = 11;      // Elf32_Rel, 8 bytes
constexpr unsigned kRela = 12;     // Elf32_Rela, 12 bytes
constexpr unsigned kIdent28 = 13;  // 16 identification bytes, 1 word, 4 halves
constexpr unsigned kWords5 = 14;   // five words
constexpr unsigned kWords3 = 15;   // three words
constexpr unsigned kLast = 15;
}  // namespace elf_type

// Open and update commands.
namespace elf_cmd {
constexpr int kRead = 1;
constexpr int kUpdate = 2;
constexpr int kCreate = 3;
constexpr int kLayOut = 0;  // Update: lay out only
constexpr int kWrite = 3;   // Update: lay out and write
}  // namespace elf_cmd

// Machine number of the VX processor family; every header the library makes
// carries it.
constexpr std::uint16_t kElfMachineVx = 0xFA32;

#endif
