// A trace file of the board host and the loader, read back one event at a
// time: its spans and moments handed to the caller in file order, and the
// names of its processes and tracks gathered on the way. Nothing of the
// file is held but the event being read, so a trace of any length is read
// in memory of the size of what the caller keeps of it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "trace/json_reader.h"

namespace tk::tool {

// A span or a moment, valid during the call that hands it over.
struct TraceEvent {
  const std::string* name = nullptr;
  char phase = 'X';  // 'X' span, 'i' moment
  std::int64_t pid = 0;
  std::int64_t tid = 0;
  double ts = 0;   // microseconds
  double dur = 0;  // microseconds, spans only
  const trace::JsonValue* args = nullptr;

  const std::string& Name() const { return *name; }
  double End() const { return ts + dur; }
  std::int64_t Arg(const char* key) const { return (*args)[key].Integer(); }
  std::string TextArg(const char* key) const { return (*args)[key].String(); }
};

using TrackKey = std::pair<std::int64_t, std::int64_t>;  // process, track

// What a trace says of its processes and tracks, and of itself. The
// writers put names anywhere in the file, so they are whole only once the
// file has been read to its end.
struct TraceNames {
  std::map<std::int64_t, std::string> processes;
  std::map<TrackKey, std::string> tracks;
  std::uint64_t dropped = 0;  // events the writers could not keep
  std::uint64_t events = 0;   // spans and moments read
  bool cut = false;           // the file ends before its last event is whole

  std::string TrackName(const TrackKey& key) const;
  // `used` in the viewer's order: the board host's tracks first, as it is
  // the one that holds the loader, then by process and track number.
  std::vector<TrackKey> ViewerOrder(const std::set<TrackKey>& used) const;
};

// Reads `path` to its end, handing each span and moment to `visit` in file
// order (not time order) and gathering `names`. A file cut short is read up
// to its last whole event, with `names.cut` set. False with a message in
// `error` when the file cannot be read or is no trace.
bool ReadTrace(const std::string& path, TraceNames& names, const std::function<void(const TraceEvent&)>& visit,
               std::string& error);

// Whether a track is one of the board's cores ("board N core c.k (...)").
bool IsCoreTrack(const std::string& name);

}  // namespace tk::tool
