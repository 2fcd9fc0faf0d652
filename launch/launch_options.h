// tk40912launch's command line: the job's parts (PLACES=PROGRAM), the
// options it shares with tk40912run and its own, GNU style ("--opt=V",
// "--opt V", short options with their value attached or apart).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/board_lock.h"
#include "tk40912load.h"

namespace tk::launch {

// One PLACES=PROGRAM of the command line.
struct JobPart {
  std::string places;  // as written
  std::vector<CoreAddr> cores;
  std::string program;
};

enum class StartOrder {
  CentralLast,   // cluster ARM and VX cores first, then the central core (the default)
  CentralFirst,  // the central core first, then the others
  AsGiven,       // in the order the command line names them
};

struct LaunchSettings {
  std::vector<JobPart> parts;
  std::uint32_t board_number = 0;  // default $TK40912_BOARD, else 0
  platform::BoardLockMode lock = platform::BoardLockMode::None;  // default $TK40912_LOCK
  bool use_edcl = false;
  std::uint8_t host_mac[6] = {};
  std::uint8_t board_mac[6] = {0xEC, 0x17, 0x66, 0x3A, 0x7C, 0x00};
  bool init_board = true;
  std::uint32_t timeout_ms = 0;  // 0: none
  bool quiet = false;
  bool return_result = false;
  std::string report_file;
  std::string trace_file;
  std::string output_dir;  // one file per core instead of prefixed lines
  std::optional<CoreAddr> stdin_core;  // default: the first core named
  StartOrder start_order = StartOrder::CentralLast;
  bool arguments_given = false;
  std::vector<std::string> program_arguments;  // after "--", for every ARM program
};

enum class ParseOutcome { Run, ExitSuccess, ExitUsage };

// Fills `settings` from the command line; what the user must read (help,
// version, a usage error with its reason) goes to `out` or `err`.
ParseOutcome ParseLaunchCommandLine(int argc, char** argv, LaunchSettings& settings, std::ostream& out,
                                    std::ostream& err);

}  // namespace tk::launch
