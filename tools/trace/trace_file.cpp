/*
 * Streams a trace file, passing its spans and moments to a callback while collecting process and
 * track names on the side. ReadTrace sorts each record into one or the other, and the lookups in
 * TraceNames give full answers only after it has returned.
 */
#include "trace_file.h"

#include <algorithm>

#include "trace/trace_events.h"

namespace tk::tool {

std::string TraceNames::TrackName(const TrackKey& key) const {
  const auto found = tracks.find(key);
  if (found != tracks.end()) return found->second;
  return "track " + std::to_string(key.second);
}

std::vector<TrackKey> TraceNames::ViewerOrder(const std::set<TrackKey>& used) const {
  std::vector<TrackKey> ordered(used.begin(), used.end());
  // Compares rank first, then the key: if process 7 is tk40912sim, its track (7, 1) comes before
  // (3, 2).
  std::stable_sort(ordered.begin(), ordered.end(), [this](const TrackKey& a, const TrackKey& b) {
    const auto host = [this](std::int64_t pid) {
      const auto found = processes.find(pid);
      return found != processes.end() && found->second == "tk40912sim" ? 0 : 1;
    };
    return std::pair(host(a.first), a) < std::pair(host(b.first), b);
  });
  return ordered;
}

bool ReadTrace(const std::string& path, TraceNames& names, const std::function<void(const TraceEvent&)>& visit,
               std::string& error) {
  // Starts afresh, so counts of an earlier reading into the same object do not add up with this
  // one.
  names = TraceNames();
  trace::TraceEventsRead read;
  const bool ok = trace::ReadTraceEvents(
      path,
      [&](const trace::JsonValue& item) {
        const std::string& phase = item["ph"].String();
        const std::int64_t pid = item["pid"].Integer();
        const std::int64_t tid = item["tid"].Integer();
        const std::string& name = item["name"].String();
        if (phase == "M") {
          const trace::JsonValue& args = item["args"];
          if (name == "process_name") names.processes[pid] = args["name"].String();
          if (name == "thread_name") names.tracks[{pid, tid}] = args["name"].String();
          // Counts of several such records are summed, whereas a repeated process or track name
          // replaces the earlier one.
          if (name == "dropped_events") names.dropped += static_cast<std::uint64_t>(args["count"].Integer());
          return;
        }
        // Records of other phases are neither handed over nor counted.
        if (phase != "X" && phase != "i" && phase != "I") return;
        TraceEvent event;
        event.name = &name;
        event.phase = phase == "X" ? 'X' : 'i';
        event.pid = pid;
        event.tid = tid;
        event.ts = item["ts"].Number();
        // A moment gets no length, so its End() equals its ts.
        event.dur = phase == "X" ? item["dur"].Number() : 0;
        event.args = &item["args"];
        // Keeps events equal to the number of visits, which WriteHtml uses as the limit for its
        // second reading.
        ++names.events;
        visit(event);
      },
      read, error);
  names.cut = read.cut;
  return ok;
}

bool IsCoreTrack(const std::string& name) { return name.rfind("board ", 0) == 0 && name.find(" core ") != std::string::npos; }

}  // namespace tk::tool
