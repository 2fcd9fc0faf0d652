// tk40912as as a unit: its command line, reading the source and writing the
// program file, with the messages and exit status of the program.
#pragma once

#include <iosfwd>

namespace tk::board::as {

// Runs tk40912as with these arguments: help and version on `out`, messages
// on `err`. Returns the exit status: 0 on success, 1 on an assembly or file
// error, 2 on a usage error.
int RunAssembler(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace tk::board::as
