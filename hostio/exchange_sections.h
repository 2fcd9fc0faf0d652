// Where a program keeps its exchange areas with the host I/O service: the
// status and ring sections of tk40912/rpc.h, found in the program's ELF file.
#pragma once

#include <optional>
#include <ostream>

#include "host_io_loop.h"

namespace tk::hostio {

// The layout of the program's status block and request ring, or nothing
// when the program has not both sections (it asks the host nothing). Throws
// when the file cannot be read as an ELF file and on an error while the
// sections are walked; the latter is also told on `errors`.
std::optional<RingLayout> FindExchangeSections(const char* program_file, std::ostream& errors);

}  // namespace tk::hostio
