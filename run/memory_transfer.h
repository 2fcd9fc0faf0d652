// Moving board memory to and from host files through the run's main access:
// the text dump (.dms before, .dme after the run), the binary receive and
// the binary send. Each prints its own messages and returns success.
#pragma once

#include <ostream>
#include <string>

#include "run_settings.h"
#include "tk40912load.h"

namespace tk::run {

// The program file name cut at its last '.' (if any), plus `extension`.
std::string DumpFileName(const char* program_file, const char* extension);

bool TextDump(AccessDesc* access, const RunSettings& settings, const char* extension, std::ostream& out);
bool BinaryReceive(AccessDesc* access, const RunSettings& settings, std::ostream& out);
bool BinarySend(AccessDesc* access, const RunSettings& settings, std::ostream& out);

}  // namespace tk::run
