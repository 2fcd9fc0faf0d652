// tk40912sim as a unit: the command line, the device directory, the boards,
// then the command or the serving until a signal, with the messages and exit
// status of the program.
#pragma once

#include <iosfwd>
#include <string>

#include "host_options.h"

namespace tk::sim::host {

// Runs tk40912sim with these arguments: help and version on `out`, messages
// and the report on `err`. Returns the exit status: the command's, 1 when the
// boards cannot be served, 2 on a usage error.
int RunBoardHost(int argc, char** argv, std::ostream& out, std::ostream& err);

// The line --serve writes once the devices are published: where clients find
// them, and the network interface of the debug link when there is one.
std::string ServingLine(const HostOptions& options, const std::string& deviceDirectory);

}  // namespace tk::sim::host
