/*
 * Finds out where a core's program is and puts the answer into words. AskCoreWhere writes a
 * question holding a fresh token to a register, then polls the core's exchange block until that
 * token comes back or patience runs out. RefineWait can sharpen the wait code it returned with the
 * program's symbols, and WaitWord and DescribeWhere turn the code into text. ReadRunId reads
 * another word of the same block.
 */
#include "core_where.h"

#include <cstdio>

#include "fault_record.h"
#include "platform/tick_count.h"
#include "tk40912/board_map.h"
#include "traced_library.h"

namespace tk::run {
namespace {

// The offset is in bytes from the start of the core's exchange block, the count in 32-bit words.
bool ReadWords(AccessDesc* access, const CoreAddr& core, std::uint32_t offset, std::uint32_t* words, std::uint32_t count) {
  return traced::PL_ReadMemBlock(access, words, ExchangeWordAddress(core, offset), count) == PL_OK;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

std::optional<CoreWhereRecord> AskCoreWhere(BoardDesc* board, AccessDesc* access, const CoreAddr& core,
                                            std::uint32_t patience_ms) {
  // A token that differs from the last answer's, so that no old answer counts.
  std::uint32_t last = 0;
  if (!ReadWords(access, core, TK_XB_WHERE_TOKEN, &last, 1)) return std::nullopt;
  // Zero is skipped: when last + 1 masks to 0, the token becomes 1.
  const std::uint32_t token = ((last + 1) & TK_WHERE_TOKEN_MASK) != 0 ? (last + 1) & TK_WHERE_TOKEN_MASK : 1;
  CoreAddr asker_core;
  asker_core.cluster = 0;
  asker_core.core = -1;
  AccessDesc* asker = nullptr;
  if (traced::PL_GetAccess(board, &asker_core, &asker) != PL_OK) return std::nullopt;
  // The question names the core by its block index, because it is written through another core's
  // descriptor than the one the answer is read from.
  const std::uint32_t question = tk_where_question(tk_exchange_block_index(core.cluster, core.core), token);
  const int32_t asked = traced::PL_WriteRegister(asker, question, TK_WHERE_ASK_OFFSET);
  // Closed before the result is looked at, so that a failed write does not leak the descriptor.
  traced::PL_CloseAccess(asker);
  if (asked != PL_OK) return std::nullopt;
  const std::uint32_t began = platform::TickCount();
  for (;;) {
    std::uint32_t words[4] = {};  // token, pc, wait, address
    // One read of four words fetches the whole answer, which works only while these fields lie
    // next to each other in this order.
    static_assert(TK_XB_WHERE_PC == TK_XB_WHERE_TOKEN + 4 && TK_XB_WHERE_WAIT == TK_XB_WHERE_TOKEN + 8 &&
                  TK_XB_WHERE_ADDRESS == TK_XB_WHERE_TOKEN + 12);
    if (!ReadWords(access, core, TK_XB_WHERE_TOKEN, words, 4)) return std::nullopt;
    if (words[0] == token) return CoreWhereRecord{words[1], words[2], words[3]};
    // Unsigned subtraction survives a wrap of the counter: from 0xFFFFFFF0 to 0x00000010 is 32 ms.
    // The test follows the read, so even a patience of 0 looks for the answer once.
    if (platform::TickCount() - began >= patience_ms) return std::nullopt;
    platform::Sleep(1);
  }
}

// Compares the bare function name, so renaming one of these SDK functions would quietly turn its
// wait back into a plain event.
std::uint32_t RefineWait(std::uint32_t wait, const CodePlace& place) {
  if (wait != TK_WAIT_EVENT) return wait;
  if (place.function == "tk_board_sync_array" || place.function == "tk_board_sync") return TK_WAIT_BARRIER;
  if (place.function == "tk_rpc_wait") return TK_WAIT_HOST_IO;
  return wait;
}

const char* WaitWord(std::uint32_t wait) {
  switch (wait) {
    case TK_WAIT_NONE: return "running";
    case TK_WAIT_EVENT: return "wfe";
    case TK_WAIT_BARRIER: return "barrier";
    case TK_WAIT_HOST_IO: return "host I/O reply";
    case TK_WAIT_SLEEP: return "sleep";
    case TK_WAIT_ENDED: return "ended";
    case TK_WAIT_IDLE: return "idle";
    default: return "unknown";
  }
}

std::string DescribeWhere(const CoreAddr& core, const CoreWhereRecord& where, const std::string& place) {
  std::string line = "Core ";
  line += std::to_string(core.cluster);
  line += ".";
  line += std::to_string(core.core);
  switch (where.wait) {
    case TK_WAIT_NONE: line += " was running"; break;
    case TK_WAIT_EVENT: line += " was waiting for an event (wfe)"; break;
    case TK_WAIT_BARRIER: line += " was waiting for the host at a barrier"; break;
    case TK_WAIT_HOST_IO: line += " was waiting for a host I/O reply"; break;
    case TK_WAIT_SLEEP: line += " was sleeping"; break;
    case TK_WAIT_ENDED: line += " had stopped"; break;
    case TK_WAIT_IDLE: line += " ran no program"; break;
    default: line += " was in an unknown state"; break;
  }
  // An idle core has no program, so its pc would mean nothing and the line ends here.
  if (where.wait == TK_WAIT_IDLE) return line;
  line += " at pc ";
  line += Hex(where.pc);
  if (!place.empty()) {
    line += " (";
    line += place;
    line += ")";
  }
  return line;
}

std::optional<std::uint32_t> ReadRunId(AccessDesc* access, const CoreAddr& core) {
  std::uint32_t id = 0;
  if (!ReadWords(access, core, TK_XB_RUN_ID, &id, 1)) return std::nullopt;
  return id;
}

}  // namespace tk::run
