// Why a program cannot be loaded into a core, in one line for standard error
// beside the loader's own message: the checks the load library makes, told
// with the program file's and the core's particulars, and the one mismatch
// the library cannot see (a program linked for the central core, whose stack
// lies beyond a cluster ARM core's memory).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tk40912load.h"

namespace tk::run {

// Before loading: why `program_file` cannot run on `core` although its
// segments would fit, or nothing.
std::optional<std::string> ProgramCoreMismatch(const char* program_file, const CoreAddr& core);

// Everything that can be told from the file before anything is written:
// why `program_file` cannot run on `core` (no ELF32 program, a program for
// another kind of core, linked for the central core), or nothing.
std::optional<std::string> ProgramRefusal(const char* program_file, const CoreAddr& core);

// After PL_LoadProgramFile returned `code`: the reason, as far as the file
// and the core's `status` word (nothing when it could not be read) tell.
std::string ExplainLoadFailure(int32_t code, const char* program_file, const CoreAddr& core,
                               std::optional<std::uint32_t> status);

// After PL_GetBoardCount failed: where the loader looked for boards.
std::string ExplainNoBoardHost();

}  // namespace tk::run
