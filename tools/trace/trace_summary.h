// `tk40912trace summary`: a run in a few lines, from one reading of its
// trace that keeps running sums, not the events: linear in the trace's
// length, in memory of the size of what it prints.
#pragma once

#include <ostream>
#include <string>

#include "trace_file.h"

namespace tk::tool {

// The time of each step of the run sequence, each core's time busy,
// waiting and sleeping, its faults (with the function of each, from the
// program a loader loaded into the core), the bytes moved each way, the
// program's requests of the host by service, and the slowest of them.
// False with a message in `error` when the trace cannot be read; `names`
// tells what was read (a file cut short among others).
bool WriteSummary(const std::string& path, std::ostream& out, TraceNames& names, std::string& error);

}  // namespace tk::tool
