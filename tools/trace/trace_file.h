// A trace file of the board host and the loader, read back: its events and
// the names of its processes and tracks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "trace/json_reader.h"

namespace tk::tool {

struct TraceEvent {
  std::string name;
  char phase = 'X';  // 'X' span, 'i' moment
  std::int64_t pid = 0;
  std::int64_t tid = 0;
  double ts = 0;   // microseconds
  double dur = 0;  // microseconds, spans only
  const trace::JsonValue* args = nullptr;

  double End() const { return ts + dur; }
  std::int64_t Arg(const char* key) const { return args != nullptr ? (*args)[key].Integer() : 0; }
  std::string TextArg(const char* key) const { return args != nullptr ? (*args)[key].String() : std::string(); }
};

using TrackKey = std::pair<std::int64_t, std::int64_t>;  // process, track

struct TraceFile {
  trace::JsonValue root;            // owns what the events' args point into
  std::vector<TraceEvent> events;   // spans and moments, in time order
  std::map<std::int64_t, std::string> processes;
  std::map<TrackKey, std::string> tracks;
  std::uint64_t dropped = 0;

  std::string TrackName(const TrackKey& key) const;
  // Tracks with events, in the viewer's order (process, then track number).
  std::vector<TrackKey> UsedTracks() const;
};

// Reads `path`; false with a message in `error`.
bool ReadTraceFile(const std::string& path, TraceFile& file, std::string& error);

// Whether a track is one of the board's cores ("board N core c.k (...)").
bool IsCoreTrack(const std::string& name);

}  // namespace tk::tool
