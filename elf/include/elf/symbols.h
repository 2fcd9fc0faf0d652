// The symbols of a file's symbol tables that name a place in a section.
#ifndef TK_ELF_SYMBOLS_H
#define TK_ELF_SYMBOLS_H

#include <functional>

#include "elf/file.h"
#include "elf/records.h"

// Calls `visit` with each symbol of every symbol table that is defined in a
// section (neither undefined nor absolute) and has a name, with the name.
void ForEachSectionSymbol(ELF& file, const std::function<void(const Elf32_Sym& symbol, const char* name)>& visit);

#endif
