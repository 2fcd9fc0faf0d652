// The body shared by PL_ReadMemBlock, PL_WriteMemBlock and the program
// loader: checks, translates and moves `count` words for one core. The
// caller holds LibraryLock.
#pragma once

#include <cstdint>

#include "address_translation.h"
#include "descriptors.h"

namespace tk {

// mode Read reads into `buffer`; mode Write writes from it. Returns a PL_ code.
int32_t MemoryBlockTransfer(AccessDesc* access, void* buffer, uint32_t address, uint32_t count,
                            AccessMode mode);

// As a Write of MemoryBlockTransfer, with the words taken from an open file
// from `position` on (see BoardWriteBlockFromFile).
int32_t MemoryBlockWriteFromFile(AccessDesc* access, int descriptor, uint64_t position, uint32_t address,
                                 uint32_t count);

}  // namespace tk
