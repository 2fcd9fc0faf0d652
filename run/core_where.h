// Where a core's program is when a run ends early: asked of the simulated
// board through the core's where record (tk40912/board_map.h) and told with
// the program's symbols, which the board host does not have. Also the number
// of the core's start, by which a loader learns that another client reset
// the board under its program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "program_symbols.h"
#include "tk40912load.h"

namespace tk::run {

struct CoreWhereRecord {
  std::uint32_t pc = 0;
  std::uint32_t wait = 0;  // TK_WAIT_...
  std::uint32_t address = 0;
};

// Asks `board` where `core`'s program is (through the where register of
// cluster 0's window) and waits up to `patience_ms` for the answer, which it
// reads through `access` (a descriptor of that core). Nothing on a board
// without the extension, or when the answer does not come in time.
std::optional<CoreWhereRecord> AskCoreWhere(BoardDesc* board, AccessDesc* access, const CoreAddr& core,
                                            std::uint32_t patience_ms);

// The wait of an ARM program waiting for an event, named by the SDK function
// it waits in (a barrier, a host I/O reply); any other wait as it is.
std::uint32_t RefineWait(std::uint32_t wait, const CodePlace& place);

// "running", "barrier", "host I/O reply", "wfe", "sleep", "ended" or "idle":
// the wait's word in the run report.
const char* WaitWord(std::uint32_t wait);

// "Core 0.-1 was waiting for the host at a barrier at pc 0x000008A4", then
// " (" `place` ")" when `place` is not empty.
std::string DescribeWhere(const CoreAddr& core, const CoreWhereRecord& where, const std::string& place);

// The number of the core's present start (TK_XB_RUN_ID): 0 on a board
// without it or after a reset; nothing when it cannot be read.
std::optional<std::uint32_t> ReadRunId(AccessDesc* access, const CoreAddr& core);

}  // namespace tk::run
