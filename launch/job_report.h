// What a job tells at its end: one line per core (place, program, outcome,
// result) and, with --report=FILE, one JSON object with the job's outcome
// and per core its place, program, outcome, result, fault and, for a core
// that was still running, where it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_where.h"
#include "fault_record.h"
#include "program_symbols.h"
#include "tk40912load.h"

namespace tk::launch {

enum class CoreOutcome {
  NotStarted,  // the job ended before its load
  Running,     // still running when the job ended (stopped with it)
  Finished,
  Fault,
  TimeOut,
  Interrupted,
};

const char* OutcomeWord(CoreOutcome outcome);

struct CoreRecord {
  CoreAddr core{};
  std::string place;    // "0.-1"
  std::string program;  // as the command line names it
  CoreOutcome outcome = CoreOutcome::NotStarted;
  std::optional<std::uint32_t> result;
  std::optional<run::FaultRecord> fault;
  run::CodePlace fault_place;
  std::optional<run::CoreWhereRecord> where;
  run::CodePlace where_place;
};

struct JobRecord {
  std::string outcome = "error";  // "finished", "fault", "timeout", "interrupted" or "error"
  std::optional<std::uint32_t> board;
  int exit_code = 1;
  std::string error;
  std::vector<CoreRecord> cores;  // in place order
};

// "0.-1 worker.abs: finished, result 7 = 0x7", "... : fault", "... : time-out".
std::string SummaryLine(const CoreRecord& core);

std::string ReportJson(const JobRecord& job);
// False with the reason in `error` when the file cannot be wholly written.
bool WriteReport(const JobRecord& job, const std::string& path, std::string& error);

}  // namespace tk::launch
