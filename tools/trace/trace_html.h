// `tk40912trace html`: the run's timeline as one self-contained page: an SVG
// with a row per track, a box per span and a mark per moment, each with its
// hover text, and a small inline script for zoom and pan. Nothing is
// fetched from elsewhere.
#pragma once

#include <ostream>

#include "trace_file.h"

namespace tk::tool {

void WriteHtml(const TraceFile& file, std::ostream& out);

}  // namespace tk::tool
