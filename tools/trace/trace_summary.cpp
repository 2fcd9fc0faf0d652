#include "trace_summary.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "program_functions.h"
#include "tk40912/rpc.h"

namespace tk::tool {
namespace {

// The steps of the loader's run sequence, in their order.
const char* const kSteps[] = {"open", "reset", "init", "load", "start", "barrier", "finish", "stop service", "close"};
constexpr std::size_t kSlowestShown = 5;
constexpr std::size_t kLongestShown = 3;

std::string Ms(double micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", micros / 1000.0);
  return text;
}

// A service by its name in the board contract; a number that is none, in hex.
std::string ServiceText(std::uint32_t number) {
  if (const char* name = tk_rpc_service_name(number)) return name;
  char text[32];
  std::snprintf(text, sizeof text, "service 0x%x", number);
  return text;
}

std::string Hex(std::int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

struct ServiceCount {
  unsigned requests = 0;
  std::int64_t bytes = 0;
};

struct Request {
  double dur = 0;
  double ts = 0;
  std::uint64_t order = 0;  // in the file, for requests of the same time
  std::string service;
  std::int64_t number = 0;
  std::int64_t bytes = 0;
  std::int64_t result = 0;
};

// The slowest first; of two as slow, the earlier.
bool Slower(const Request& a, const Request& b) {
  if (a.dur != b.dur) return a.dur > b.dur;
  if (a.ts != b.ts) return a.ts < b.ts;
  return a.order < b.order;
}

// The sums of one track. Which of them count depends on what the track is,
// which its name (known only at the end of the file) tells: a core's track
// counts its program, waits, sleeps, faults and resets; the others their
// transfers, host requests and, on a loader's run sequence, its steps.
// The spans of a core's track that are waits.
bool IsWait(const std::string& name) {
  return name == "barrier" || name == "host I/O reply" || name == "wfe" || name == "sleep";
}

// A wait of a core: how long, when, what for and where.
struct Wait {
  double dur = 0;
  double ts = 0;
  std::uint64_t order = 0;
  std::string kind;    // barrier, host I/O reply, wfe, sleep
  std::string detail;  // the service, the word offered, the time asked, the address watched
  std::int64_t pc = -1;
};

// The longest first; of two as long, the earlier.
bool Longer(const Wait& a, const Wait& b) {
  if (a.dur != b.dur) return a.dur > b.dur;
  if (a.ts != b.ts) return a.ts < b.ts;
  return a.order < b.order;
}

// What a core's wait tells of itself besides its pc, in words.
std::string WaitDetail(const TraceEvent& event) {
  const trace::JsonValue& args = *event.args;
  char text[64];
  if (event.Name() == "host I/O reply" && args["number"].IsNumber()) {
    return ServiceText(static_cast<std::uint32_t>(args["number"].Integer()));
  }
  if (event.Name() == "barrier" && args["offered"].IsNumber()) {
    std::snprintf(text, sizeof text, "offered %lld", static_cast<long long>(static_cast<std::int32_t>(args["offered"].Integer())));
    return text;
  }
  if (event.Name() == "sleep" && args["asked_us"].IsNumber()) {
    return "asked " + Ms(static_cast<double>(args["asked_us"].Integer()));
  }
  if (args["address"].IsNumber()) {
    std::snprintf(text, sizeof text, "watching 0x%llx", static_cast<unsigned long long>(args["address"].Integer()));
    return text;
  }
  return {};
}

struct TrackTally {
  double program = 0;
  double waiting = 0;
  double sleeping = 0;
  std::map<std::string, double> waits;  // by kind
  std::vector<Wait> longest;            // at most kLongestShown, longest first
  unsigned runs = 0;
  unsigned faults = 0;
  unsigned resets = 0;

  std::int64_t dma_to_board = 0, dma_to_host = 0, edcl_to_board = 0, edcl_to_host = 0;
  std::int64_t served_to_board = 0, served_from_board = 0;
  std::uint64_t requests = 0;
  std::map<std::string, ServiceCount> services;
  std::vector<Request> slowest;  // at most kSlowestShown, slowest first
  std::map<std::string, double> steps;
};

struct Fault {
  double ts = 0;
  std::uint64_t order = 0;
  TrackKey track;
  std::uint32_t pc = 0;
  std::string cause;
};

// A loader's "load program": which program a core holds from then on.
struct Load {
  double ts = 0;
  std::uint64_t order = 0;
  std::string path;
};

void KeepIfSlow(std::vector<Request>& slowest, Request request) {
  if (slowest.size() == kSlowestShown && !Slower(request, slowest.back())) return;
  slowest.insert(std::upper_bound(slowest.begin(), slowest.end(), request, Slower), std::move(request));
  if (slowest.size() > kSlowestShown) slowest.pop_back();
}

class Summary {
 public:
  void Add(const TraceEvent& event) {
    const std::uint64_t order = order_++;
    first_ = std::min(first_, event.ts);
    last_ = std::max(last_, event.End());
    TrackTally& tally = tallies_[{event.pid, event.tid}];
    const std::string& name = event.Name();
    if (name == "program") {
      tally.program += event.dur;
      ++tally.runs;
    } else if (name == "sleep") {
      tally.sleeping += event.dur;
    } else if (name == "fault") {
      ++tally.faults;
      faults_.push_back({event.ts, order, {event.pid, event.tid}, static_cast<std::uint32_t>(event.Arg("pc")),
                         event.TextArg("cause")});
    } else if (name == "reset") {
      ++tally.resets;
    } else if (event.phase == 'X') {
      tally.waiting += event.dur;  // barrier, host I/O reply, wfe
    }
    if (event.phase == 'X' && IsWait(name)) {
      tally.waits[name] += event.dur;
      Wait wait{event.dur, event.ts, order, name, {}, -1};
      if (tally.longest.size() < kLongestShown || Longer(wait, tally.longest.back())) {
        wait.detail = WaitDetail(event);
        if ((*event.args)["pc"].IsNumber()) wait.pc = event.Arg("pc");
        tally.longest.insert(std::upper_bound(tally.longest.begin(), tally.longest.end(), wait, Longer), std::move(wait));
        if (tally.longest.size() > kLongestShown) tally.longest.pop_back();
      }
    }
    if (name == "DMA to board") tally.dma_to_board += event.Arg("bytes");
    if (name == "DMA to host") tally.dma_to_host += event.Arg("bytes");
    if (name == "EDCL write") tally.edcl_to_board += event.Arg("bytes");
    if (name == "EDCL read") tally.edcl_to_host += event.Arg("bytes");
    if (name == "service request") {
      const std::string service = ServiceText(static_cast<std::uint32_t>(event.Arg("number")));
      ServiceCount& count = tally.services[service];
      ++count.requests;
      count.bytes += event.Arg("bytes");
      // What a read brings the program goes to the board; the rest of the
      // data the program hands the host comes from it.
      (service == "read" || service == "getchar" ? tally.served_to_board : tally.served_from_board) +=
          event.Arg("bytes");
      ++tally.requests;
      KeepIfSlow(tally.slowest,
                 {event.dur, event.ts, order, service, event.Arg("number"), event.Arg("bytes"), event.Arg("result")});
    }
    if (event.phase == 'X' && std::find(std::begin(kSteps), std::end(kSteps), name) != std::end(kSteps)) {
      tally.steps[name] += event.dur;
    }
    if (name == "load program") {
      loads_[std::to_string(event.Arg("cluster")) + "." + std::to_string(event.Arg("core"))].push_back(
          {event.ts, order, event.TextArg("path")});
    }
  }

  void Write(const TraceNames& names, std::ostream& out) {
    if (names.events == 0) {
      out << "run: no events\n";
      return;
    }
    out << "run: " << Ms(last_ - first_) << ", " << names.events << " events, " << names.dropped << " dropped\n";
    std::map<TrackKey, const TrackTally*> cores;
    TrackTally others;
    std::vector<Request> slowest;
    for (const auto& [key, tally] : tallies_) {
      const std::string track = names.TrackName(key);
      if (IsCoreTrack(track)) {
        cores[key] = &tally;
        continue;
      }
      others.dma_to_board += tally.dma_to_board;
      others.dma_to_host += tally.dma_to_host;
      others.edcl_to_board += tally.edcl_to_board;
      others.edcl_to_host += tally.edcl_to_host;
      others.served_to_board += tally.served_to_board;
      others.served_from_board += tally.served_from_board;
      others.requests += tally.requests;
      for (const auto& [service, count] : tally.services) {
        others.services[service].requests += count.requests;
        others.services[service].bytes += count.bytes;
      }
      for (const Request& request : tally.slowest) KeepIfSlow(slowest, request);
    }

    // Each loader's own steps: loaders run side by side, so their sums
    // would be longer than the run.
    for (const auto& [key, tally] : tallies_) {
      const std::string track = names.TrackName(key);
      if (track.find("run sequence") == std::string::npos && track.find(": job") == std::string::npos) continue;
      if (tally.steps.empty()) continue;
      std::string line = track.substr(0, track.rfind(": ")) + ": phases:";
      for (const char* step : kSteps) {
        if (const auto found = tally.steps.find(step); found != tally.steps.end()) {
          line += std::string(" ") + step + " " + Ms(found->second) + ",";
        }
      }
      line.back() = '\n';
      out << line;
    }
    for (const auto& [key, core] : cores) {
      if (core->runs == 0 && core->faults == 0 && core->resets == 0) continue;
      const double busy = std::max(0.0, core->program - core->waiting - core->sleeping);
      const std::string track = names.TrackName(key);
      out << track << ": " << core->runs << (core->runs == 1 ? " program, busy " : " programs, busy ") << Ms(busy)
          << ", waiting " << Ms(core->waiting) << ", sleeping " << Ms(core->sleeping) << ", faults " << core->faults
          << ", resets " << core->resets << "\n";
      if (!core->waits.empty()) {
        std::string line = "  waiting by kind:";
        for (const auto& [kind, time] : core->waits) line += " " + kind + " " + Ms(time) + ",";
        line.back() = '\n';
        out << line;
      }
      for (const Wait& wait : core->longest) {
        out << "  longest wait: " << wait.kind << " " << Ms(wait.dur) << " at " << Ms(wait.ts - first_);
        if (!wait.detail.empty()) out << ", " << wait.detail;
        if (wait.pc >= 0) {
          const std::string function = FunctionAt(CoreOfTrack(track), wait.ts, static_cast<std::uint32_t>(wait.pc));
          out << ", pc " << Hex(wait.pc) << (function.empty() ? "" : " (" + function + ")");
        }
        out << "\n";
      }
    }
    WriteFaults(names, out);
    out << "bytes to the board: " << others.dma_to_board + others.edcl_to_board << " (DMA " << others.dma_to_board
        << ", EDCL " << others.edcl_to_board << "), to the host: " << others.dma_to_host + others.edcl_to_host
        << " (DMA " << others.dma_to_host << ", EDCL " << others.edcl_to_host << ")\n";
    out << "host requests: " << others.requests << ", " << others.served_to_board << " bytes to the program, "
        << others.served_from_board << " bytes from it\n";
    for (const auto& [service, count] : others.services) {
      out << "  " << service << ": " << count.requests << (count.requests == 1 ? " request, " : " requests, ")
          << count.bytes << " bytes\n";
    }
    if (!slowest.empty()) out << "slowest host requests:\n";
    for (const Request& request : slowest) {
      out << "  " << request.service << ": " << Ms(request.dur) << ", " << request.bytes
          << " bytes, result " << request.result << "\n";
    }
  }

 private:
  // The faults of the cores' tracks in time order, each with its function
  // in the program loaded into its core last before it.
  void WriteFaults(const TraceNames& names, std::ostream& out) {
    for (auto& [core, loads] : loads_) {
      std::sort(loads.begin(), loads.end(),
                [](const Load& a, const Load& b) { return a.ts != b.ts ? a.ts < b.ts : a.order < b.order; });
    }
    std::sort(faults_.begin(), faults_.end(),
              [](const Fault& a, const Fault& b) { return a.ts != b.ts ? a.ts < b.ts : a.order < b.order; });
    for (const Fault& fault : faults_) {
      const std::string track = names.TrackName(fault.track);
      if (!IsCoreTrack(track)) continue;
      char where[32];
      std::snprintf(where, sizeof where, "0x%x", fault.pc);
      const std::string function = FunctionAt(CoreOfTrack(track), fault.ts, fault.pc);
      out << track << ": fault at " << Ms(fault.ts - first_) << ": " << fault.cause << " at pc " << where
          << (function.empty() ? "" : " (" + function + ")") << "\n";
    }
  }

  // The core of a core track's name ("board 0 core 0.-1 (ARM)"): "0.-1".
  static std::string CoreOfTrack(const std::string& track) {
    const std::size_t at = track.find(" core ") + 6;
    return track.substr(at, track.find(' ', at) - at);
  }

  // The function of `pc` in the program a loader last began to load into
  // `core` at or before `time`, when a loader's events name one; else empty.
  std::string FunctionAt(const std::string& core, double time, std::uint32_t pc) {
    const auto loads = loads_.find(core);
    if (loads == loads_.end()) return {};
    const auto after = std::upper_bound(loads->second.begin(), loads->second.end(), time,
                                        [](double t, const Load& load) { return t < load.ts; });
    if (after == loads->second.begin()) return {};
    const std::string& program = std::prev(after)->path;
    if (program.empty()) return {};
    // Each program is read once, however many faults it has.
    auto [found, fresh] = programs_.try_emplace(program);
    if (fresh) {
      std::string error;
      found->second = ProgramFunctions::Read(program, error);
    }
    return found->second ? found->second->At(pc) : std::string();
  }

  std::uint64_t order_ = 0;
  double first_ = std::numeric_limits<double>::infinity();
  double last_ = -std::numeric_limits<double>::infinity();
  std::map<TrackKey, TrackTally> tallies_;
  std::vector<Fault> faults_;
  std::map<std::string, std::vector<Load>> loads_;  // by core, "c.k"
  std::map<std::string, std::optional<ProgramFunctions>> programs_;
};

}  // namespace

bool WriteSummary(const std::string& path, std::ostream& out, TraceNames& names, std::string& error) {
  Summary summary;
  if (!ReadTrace(path, names, [&summary](const TraceEvent& event) { summary.Add(event); }, error)) return false;
  summary.Write(names, out);
  return true;
}

}  // namespace tk::tool
