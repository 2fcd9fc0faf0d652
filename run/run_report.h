// The report of one run for scripts and CI (--report=FILE): one JSON object
// written when the run ends, whatever the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core_where.h"
#include "fault_record.h"
#include "program_symbols.h"

namespace tk::run {

struct RunReport {
  std::string program;
  std::optional<std::uint32_t> board;  // none over the debug link
  int cluster = -1;
  int core = -1;
  std::string outcome = "error";  // "finished", "fault", "timeout" or "error"
  std::optional<std::uint32_t> result;
  int exit_code = 1;
  std::optional<FaultRecord> fault;
  CodePlace fault_place;
  std::optional<CoreWhereRecord> where;  // where a core that timed out was
  CodePlace where_place;
  bool barrier_requested = false;
  std::int32_t barrier_offered = 0;
  std::optional<std::int32_t> barrier_returned;
  std::optional<std::uint32_t> load_ms;
  std::optional<std::uint32_t> run_ms;
  std::string error;  // the message that ended the run, without its line end

  std::string ToJson() const;
  // Writes the object to `path`; false with the reason in `error` when the
  // file cannot be wholly written.
  bool Write(const std::string& path, std::string& error) const;
};

}  // namespace tk::run
