/*
 * Turns a job's records into text: a line per core for the console, and one JSON object for the
 * report. The JSON is built by joining strings from the inside out, a place within a core and the
 * cores within the job, so each helper must return a fragment that fits where its caller puts it.
 * Only WriteReport touches the file system.
 */
#include "job_report.h"

#include <cstdio>

#include "tk40912/board_map.h"
#include "trace/json_text.h"
#include "trace/output_file.h"

namespace tk::launch {
namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  trace::AppendJsonText(out, text);
  return out + "\"";
}

// An empty string means the value is not known, and the report says null rather than "".
std::string TextOrNull(const std::string& text) { return text.empty() ? "null" : Quoted(text); }

// Gives members without braces, for the caller to place inside an object of its own. The offset
// counts only with a function and the line only with a file: a place with function "main", offset
// 12 and no file gives "main", 12, null, null.
std::string PlaceJson(const run::CodePlace& place) {
  return "\"function\": " + TextOrNull(place.function) + ", \"offset\": " +
         (place.function.empty() ? "null" : std::to_string(place.offset)) + ", \"file\": " + TextOrNull(place.file) +
         ", \"line\": " + (place.file.empty() ? "null" : std::to_string(place.line));
}

// Result, fault and where are null when absent, so a reader finds the same keys for every core
// whatever its outcome.
std::string CoreJson(const CoreRecord& core) {
  std::string json = "{\"place\": " + Quoted(core.place) + ", \"cluster\": " + std::to_string(core.core.cluster) +
                     ", \"core\": " + std::to_string(core.core.core) + ", \"program\": " + Quoted(core.program) +
                     ", \"outcome\": " + Quoted(OutcomeWord(core.outcome)) +
                     ", \"result\": " + (core.result ? std::to_string(*core.result) : "null") + ", \"fault\": ";
  if (core.fault) {
    json += "{\"cause\": " + std::to_string(core.fault->cause) + ", \"text\": " +
            Quoted(tk_fault_cause_text(core.fault->cause)) + ", \"pc\": " + std::to_string(core.fault->pc) +
            ", \"address\": " + std::to_string(core.fault->address) + ", " + PlaceJson(core.fault_place) + "}";
  } else {
    json += "null";
  }
  json += ", \"where\": ";
  if (core.where) {
    json += "{\"pc\": " + std::to_string(core.where->pc) + ", \"wait\": " + Quoted(run::WaitWord(core.where->wait)) +
            ", " + PlaceJson(core.where_place) + "}";
  } else {
    json += "null";
  }
  return json + "}";
}

}  // namespace

// These words go into both the summary line and the report. A core still marked Running at the end
// reads "stopped", since it ended with the job.
const char* OutcomeWord(CoreOutcome outcome) {
  switch (outcome) {
    case CoreOutcome::NotStarted: return "not started";
    case CoreOutcome::Running: return "stopped";
    case CoreOutcome::Finished: return "finished";
    case CoreOutcome::Fault: return "fault";
    case CoreOutcome::TimeOut: return "time-out";
    case CoreOutcome::Interrupted: return "interrupted";
  }
  return "unknown";
}

std::string SummaryLine(const CoreRecord& core) {
  std::string line = core.place + " " + core.program + ": " + OutcomeWord(core.outcome);
  if (core.outcome == CoreOutcome::Finished && core.result) {
    // A 32-bit value needs at most eight hexadecimal digits and the final zero; 255 ends the line
    // with "result 255 = 0xFF".
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", *core.result);
    line += ", result " + std::to_string(*core.result) + " = 0x" + hex;
  }
  return line;
}

std::string ReportJson(const JobRecord& job) {
  std::string json = "{\"outcome\": " + Quoted(job.outcome);
  json += ", \"board\": " + (job.board ? std::to_string(*job.board) : std::string("null"));
  json += ", \"exit_code\": " + std::to_string(job.exit_code);
  json += ", \"error\": " + TextOrNull(job.error);
  json += ", \"cores\": [";
  for (std::size_t i = 0; i < job.cores.size(); ++i) {
    if (i != 0) json += ", ";
    json += CoreJson(job.cores[i]);
  }
  return json + "]}\n";
}

bool WriteReport(const JobRecord& job, const std::string& path, std::string& error) {
  std::string reason;
  if (trace::WriteOutputFile(path, ReportJson(job), reason)) return true;
  error = "cannot write the report " + path + ": " + reason;
  return false;
}

}  // namespace tk::launch
