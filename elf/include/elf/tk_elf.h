// Everything of the ELF library.
#ifndef TK_ELF_TK_ELF_H
#define TK_ELF_TK_ELF_H

#include "elf/error.h"
#include "elf/file.h"
#include "elf/records.h"
#include "elf/symbols.h"
#include "elf/translate.h"

#endif
