/*
 * Turns the fields of a run into one JSON object and writes it to a file. ToJson appends the keys
 * in a fixed order and puts null where a value is absent, so the outer object has the same keys
 * whatever the run's end. Write builds that text afresh on each call and changes no field of the
 * report.
 */
#include "run_report.h"

#include <cstdio>

#include "tk40912/board_map.h"
#include "trace/json_text.h"
#include "trace/output_file.h"

namespace tk::run {
namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  trace::AppendJsonText(out, text);
  return out + "\"";
}

// A present 0 gives "0"; only an absent value gives null.
template <typename T>
std::string NumberOrNull(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "null";
}

std::string TextOrNull(const std::string& text) { return text.empty() ? "null" : Quoted(text); }

}  // namespace

std::string RunReport::ToJson() const {
  std::string json = "{";
  json += "\"program\": " + Quoted(program);
  json += ", \"board\": " + NumberOrNull(board);
  json += ", \"core\": {\"cluster\": " + std::to_string(cluster) + ", \"core\": " + std::to_string(core) + "}";
  json += ", \"outcome\": " + Quoted(outcome);
  json += ", \"result\": " + NumberOrNull(result);
  json += ", \"exit_code\": " + std::to_string(exit_code);
  json += ", \"fault\": ";
  // The place counts only beside a fault. Offset and line hang on their names, since their default
  // 0 would read as a real value: with only fault.c:12 known, function and offset are null and
  // line is 12.
  if (fault) {
    json += "{\"cause\": " + std::to_string(fault->cause) + ", \"text\": " + Quoted(tk_fault_cause_text(fault->cause)) +
            ", \"pc\": " + std::to_string(fault->pc) + ", \"address\": " + std::to_string(fault->address) +
            ", \"function\": " + TextOrNull(fault_place.function) + ", \"offset\": " +
            (fault_place.function.empty() ? "null" : std::to_string(fault_place.offset)) +
            ", \"file\": " + TextOrNull(fault_place.file) + ", \"line\": " +
            (fault_place.file.empty() ? "null" : std::to_string(fault_place.line)) + "}";
  } else {
    json += "null";
  }
  json += ", \"where\": ";
  if (where) {
    json += "{\"pc\": " + std::to_string(where->pc) + ", \"wait\": " + Quoted(WaitWord(where->wait)) +
            ", \"function\": " + TextOrNull(where_place.function) + ", \"offset\": " +
            (where_place.function.empty() ? "null" : std::to_string(where_place.offset)) +
            ", \"file\": " + TextOrNull(where_place.file) + ", \"line\": " +
            (where_place.file.empty() ? "null" : std::to_string(where_place.line)) + "}";
  } else {
    json += "null";
  }
  // A barrier that was requested but failed keeps its offered value, with returned null.
  json += ", \"barrier\": ";
  json += barrier_requested ? "{\"offered\": " + std::to_string(barrier_offered) +
                                  ", \"returned\": " + NumberOrNull(barrier_returned) + "}"
                            : "null";
  // A fault found during the barrier wait leaves run null, though load is set.
  json += ", \"elapsed_ms\": {\"load\": " + NumberOrNull(load_ms) + ", \"run\": " + NumberOrNull(run_ms) + "}";
  json += ", \"error\": " + TextOrNull(error);
  return json + "}\n";
}

// `error` is changed only on failure.
bool RunReport::Write(const std::string& path, std::string& error) const {
  std::string reason;
  if (trace::WriteOutputFile(path, ToJson(), reason)) return true;
  error = "cannot write the report " + path + ": " + reason;
  return false;
}

}  // namespace tk::run
