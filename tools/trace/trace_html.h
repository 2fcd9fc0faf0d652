// `tk40912trace html`: the run's timeline as one self-contained page: an SVG
// with a row per track, a box per span and a mark per moment, each with its
// hover text, and a small inline script for zoom and pan. Nothing is
// fetched from elsewhere. The trace is read twice (its extent, then its
// events), never held.
#pragma once

#include <ostream>
#include <string>

#include "trace_file.h"

namespace tk::tool {

// False with a message in `error` when the trace cannot be read; `names`
// tells what was read (a file cut short among others).
bool WriteHtml(const std::string& path, std::ostream& out, TraceNames& names, std::string& error);

}  // namespace tk::tool
