// The body of tk40912run: from the banner to the exit code.
#pragma once

#include <ostream>

namespace tk::run {

// Runs the whole sequence; returns the process exit code.
int RunBatchLoader(int argc, char** argv, std::ostream& out);

}  // namespace tk::run
