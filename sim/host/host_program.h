// tk40912sim as a unit: the command line, the device directory, the boards,
// then the command or the serving until a signal, with the messages and exit
// status of the program.
#pragma once

#include <iosfwd>

namespace tk::sim::host {

// Runs tk40912sim with these arguments: help and version on `out`, messages
// and the report on `err`. Returns the exit status: the command's, 1 when the
// boards cannot be served, 2 on a usage error.
int RunBoardHost(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace tk::sim::host
