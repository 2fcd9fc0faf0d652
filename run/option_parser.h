// Parsing and checking the command line of tk40912run.
#pragma once

#include <ostream>

#include "run_settings.h"

namespace tk::run {

enum class ParseOutcome {
  Run,          // settings complete: go on with the run
  ExitSuccess,  // the usage text was printed
  ExitFailure,  // an error message was printed
};

// Fills `settings` from the argument vector. Every message goes to `out`.
ParseOutcome ParseCommandLine(int argc, char** argv, RunSettings& settings, std::ostream& out);

}  // namespace tk::run
