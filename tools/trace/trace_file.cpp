#include "trace_file.h"

#include <algorithm>
#include <set>

namespace tk::tool {

std::string TraceFile::TrackName(const TrackKey& key) const {
  const auto found = tracks.find(key);
  if (found != tracks.end()) return found->second;
  return "track " + std::to_string(key.second);
}

std::vector<TrackKey> TraceFile::UsedTracks() const {
  std::set<TrackKey> used;
  for (const TraceEvent& event : events) used.insert({event.pid, event.tid});
  std::vector<TrackKey> ordered(used.begin(), used.end());
  // The board host's tracks first, as it is the one that holds the loader.
  std::stable_sort(ordered.begin(), ordered.end(), [this](const TrackKey& a, const TrackKey& b) {
    const auto host = [this](std::int64_t pid) {
      const auto found = processes.find(pid);
      return found != processes.end() && found->second == "tk40912sim" ? 0 : 1;
    };
    return std::pair(host(a.first), a) < std::pair(host(b.first), b);
  });
  return ordered;
}

bool ReadTraceFile(const std::string& path, TraceFile& file, std::string& error) {
  std::optional<trace::JsonValue> root = trace::ReadJsonFile(path, error);
  if (!root) return false;
  file.root = std::move(*root);
  const trace::JsonValue& events = file.root.IsArray() ? file.root : file.root["traceEvents"];
  if (!events.IsArray()) {
    error = path + ": no traceEvents array";
    return false;
  }
  for (const trace::JsonValue& item : events.Items()) {
    const std::string& phase = item["ph"].String();
    const std::int64_t pid = item["pid"].Integer();
    const std::int64_t tid = item["tid"].Integer();
    const std::string& name = item["name"].String();
    if (phase == "M") {
      const trace::JsonValue& args = item["args"];
      if (name == "process_name") file.processes[pid] = args["name"].String();
      if (name == "thread_name") file.tracks[{pid, tid}] = args["name"].String();
      if (name == "dropped_events") file.dropped += static_cast<std::uint64_t>(args["count"].Integer());
      continue;
    }
    if (phase != "X" && phase != "i" && phase != "I") continue;
    TraceEvent event;
    event.name = name;
    event.phase = phase == "X" ? 'X' : 'i';
    event.pid = pid;
    event.tid = tid;
    event.ts = item["ts"].Number();
    event.dur = phase == "X" ? item["dur"].Number() : 0;
    event.args = &item["args"];
    file.events.push_back(std::move(event));
  }
  std::stable_sort(file.events.begin(), file.events.end(),
                   [](const TraceEvent& a, const TraceEvent& b) { return a.ts < b.ts; });
  return true;
}

bool IsCoreTrack(const std::string& name) { return name.rfind("board ", 0) == 0 && name.find(" core ") != std::string::npos; }

}  // namespace tk::tool
