// `tk40912trace summary`: a run in a few lines.
#pragma once

#include <ostream>

#include "trace_file.h"

namespace tk::tool {

// The time of each step of the run sequence, each core's time busy,
// waiting and sleeping, the bytes moved each way, the program's requests of
// the host by service, and the slowest of them.
void WriteSummary(const TraceFile& file, std::ostream& out);

}  // namespace tk::tool
