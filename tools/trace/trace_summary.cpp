#include "trace_summary.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "program_functions.h"

namespace tk::tool {
namespace {

// The steps of the loader's run sequence, in their order.
const char* const kSteps[] = {"open", "reset", "init", "load", "start", "barrier", "finish", "stop service", "close"};
constexpr std::size_t kSlowestShown = 5;

std::string Ms(double micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", micros / 1000.0);
  return text;
}

struct CoreTime {
  double program = 0;
  double waiting = 0;
  double sleeping = 0;
  unsigned runs = 0;
  unsigned faults = 0;
  unsigned resets = 0;
};

// The core of a core track's name ("board 0 core 0.-1 (ARM)"): "0.-1".
std::string CoreOfTrack(const std::string& track) {
  const std::size_t at = track.find(" core ") + 6;
  return track.substr(at, track.find(' ', at) - at);
}

// The function of `pc` in the program a loader last began to load into `core`
// before `time`, when a loader's events name it; else empty.
std::string FunctionAt(const TraceFile& file, const std::string& core, double time, std::uint32_t pc) {
  std::string program;
  for (const TraceEvent& event : file.events) {
    if (event.ts > time) break;
    if (event.name == "load program" &&
        std::to_string(event.Arg("cluster")) + "." + std::to_string(event.Arg("core")) == core) {
      program = event.TextArg("path");
    }
  }
  if (program.empty()) return {};
  std::string error;
  const std::optional<ProgramFunctions> functions = ProgramFunctions::Read(program, error);
  return functions ? functions->At(pc) : std::string();
}

struct ServiceCount {
  unsigned requests = 0;
  std::int64_t bytes = 0;
};

}  // namespace

void WriteSummary(const TraceFile& file, std::ostream& out) {
  if (file.events.empty()) {
    out << "run: no events\n";
    return;
  }
  double first = file.events.front().ts;
  double last = first;
  for (const TraceEvent& event : file.events) last = std::max(last, event.End());
  out << "run: " << Ms(last - first) << ", " << file.events.size() << " events, " << file.dropped
      << " dropped\n";

  std::map<std::string, double> steps;
  std::map<TrackKey, CoreTime> cores;
  std::int64_t dma_to_board = 0, dma_to_host = 0, edcl_to_board = 0, edcl_to_host = 0;
  std::int64_t served_to_board = 0, served_from_board = 0;
  std::map<std::string, ServiceCount> services;
  std::vector<const TraceEvent*> requests;
  std::vector<std::string> faults;
  for (const TraceEvent& event : file.events) {
    const TrackKey key{event.pid, event.tid};
    const std::string track = file.TrackName(key);
    if (IsCoreTrack(track)) {
      CoreTime& core = cores[key];
      if (event.name == "program") {
        core.program += event.dur;
        ++core.runs;
      } else if (event.name == "sleep") {
        core.sleeping += event.dur;
      } else if (event.name == "fault") {
        ++core.faults;
        const auto pc = static_cast<std::uint32_t>(event.Arg("pc"));
        char where[32];
        std::snprintf(where, sizeof where, "0x%x", pc);
        const std::string function = FunctionAt(file, CoreOfTrack(track), event.ts, pc);
        faults.push_back(track + ": fault at " + Ms(event.ts - first) + ": " + event.TextArg("cause") + " at pc " +
                         where + (function.empty() ? "" : " (" + function + ")"));
      } else if (event.name == "reset") {
        ++core.resets;
      } else if (event.phase == 'X') {
        core.waiting += event.dur;  // barrier, host I/O reply, wfe
      }
      continue;
    }
    if (event.name == "DMA to board") dma_to_board += event.Arg("bytes");
    if (event.name == "DMA to host") dma_to_host += event.Arg("bytes");
    if (event.name == "EDCL write") edcl_to_board += event.Arg("bytes");
    if (event.name == "EDCL read") edcl_to_host += event.Arg("bytes");
    if (event.name == "service request") {
      const std::string service = event.TextArg("service");
      ServiceCount& count = services[service];
      ++count.requests;
      count.bytes += event.Arg("bytes");
      // What a read brings the program goes to the board; the rest of the
      // data the program hands the host comes from it.
      (service == "read" || service == "getchar" ? served_to_board : served_from_board) += event.Arg("bytes");
      requests.push_back(&event);
    }
    if (event.phase == 'X' && std::find(std::begin(kSteps), std::end(kSteps), event.name) != std::end(kSteps) &&
        track.find("run sequence") != std::string::npos) {
      steps[event.name] += event.dur;
    }
  }

  if (!steps.empty()) {
    std::string line = "phases:";
    for (const char* step : kSteps) {
      if (const auto found = steps.find(step); found != steps.end()) {
        line += std::string(" ") + step + " " + Ms(found->second) + ",";
      }
    }
    line.back() = '\n';
    out << line;
  }
  for (const auto& [key, core] : cores) {
    if (core.runs == 0 && core.faults == 0 && core.resets == 0) continue;
    const double busy = std::max(0.0, core.program - core.waiting - core.sleeping);
    out << file.TrackName(key) << ": " << core.runs << (core.runs == 1 ? " program, busy " : " programs, busy ")
        << Ms(busy) << ", waiting " << Ms(core.waiting) << ", sleeping " << Ms(core.sleeping) << ", faults "
        << core.faults << ", resets " << core.resets << "\n";
  }
  for (const std::string& fault : faults) out << fault << "\n";
  out << "bytes to the board: " << dma_to_board + edcl_to_board << " (DMA " << dma_to_board << ", EDCL "
      << edcl_to_board << "), to the host: " << dma_to_host + edcl_to_host << " (DMA " << dma_to_host << ", EDCL "
      << edcl_to_host << ")\n";
  out << "host requests: " << requests.size() << ", " << served_to_board << " bytes to the program, "
      << served_from_board << " bytes from it\n";
  for (const auto& [service, count] : services) {
    out << "  " << service << ": " << count.requests << (count.requests == 1 ? " request, " : " requests, ")
        << count.bytes << " bytes\n";
  }
  std::stable_sort(requests.begin(), requests.end(),
                   [](const TraceEvent* a, const TraceEvent* b) { return a->dur > b->dur; });
  if (!requests.empty()) out << "slowest host requests:\n";
  for (std::size_t i = 0; i < requests.size() && i < kSlowestShown; ++i) {
    const TraceEvent& request = *requests[i];
    out << "  " << request.TextArg("service") << " (" << request.Arg("number") << "): " << Ms(request.dur) << ", "
        << request.Arg("bytes") << " bytes, result " << request.Arg("result") << "\n";
  }
}

}  // namespace tk::tool
