// The events of a trace-event file read one at a time, so that a reader
// holds one event and never the whole file: a trace of a long run is far
// larger than what is worth keeping of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "trace/json_reader.h"

namespace tk::trace {

struct TraceEventsRead {
  std::uint64_t events = 0;  // items handed over
  bool cut = false;          // the file ended before its last item was whole
};

// Calls `visit` with each item of the file's event array (the file's array,
// or its object's "traceEvents"), in file order. A file that ends in the
// middle, as a writer that was killed leaves it, is read up to its last
// whole item and `read.cut` is set. False with a message in `error` when the
// file cannot be read or is no such file; items handed over before a
// failure are not taken back.
bool ReadTraceEvents(const std::string& path, const std::function<void(const JsonValue&)>& visit,
                     TraceEventsRead& read, std::string& error);

}  // namespace tk::trace
