// The banner and the usage text of tk40912run.
#pragma once

#include <ostream>

#include "run_settings.h"

namespace tk::run {

// Prints the banner unless some argument begins with "-q".
void PrintBanner(int argc, char** argv, std::ostream& out);
void PrintUsage(const RunSettings& settings, std::ostream& out);

}  // namespace tk::run
