/*
 * Reads the fault record a core left in its exchange block, checks it and describes it in one
 * line. ReadFaultRecord fetches the words in one block and DecodeFaultRecord accepts them only if
 * both tag and check word match, so memory without a record gives nothing. ExchangeWordAddress
 * also serves other readers of the block.
 */
#include "fault_record.h"

#include <cstdio>

#include "tk40912/board_map.h"
#include "traced_library.h"

namespace tk::run {
namespace {

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

std::optional<FaultRecord> DecodeFaultRecord(const std::uint32_t words[5]) {
  constexpr unsigned kTag = 0;
  // Byte offsets from the tag become word indexes: a field 8 bytes after the tag is words[2].
  constexpr unsigned kCause = (TK_XB_FAULT_CAUSE - TK_XB_FAULT_TAG) / 4;
  constexpr unsigned kPc = (TK_XB_FAULT_PC - TK_XB_FAULT_TAG) / 4;
  constexpr unsigned kAddress = (TK_XB_FAULT_ADDRESS - TK_XB_FAULT_TAG) / 4;
  constexpr unsigned kCheck = (TK_XB_FAULT_CHECK - TK_XB_FAULT_TAG) / 4;
  // Ties the layout to the length read: the check word has to be the last one.
  static_assert(kCheck + 1 == TK_XB_FAULT_WORDS);
  if (words[kTag] != TK_FAULT_TAG) return std::nullopt;
  // The check word covers cause, pc and address, so a partly written or overwritten record is
  // refused.
  if (words[kCheck] != tk_fault_check(words[kCause], words[kPc], words[kAddress])) return std::nullopt;
  return FaultRecord{words[kCause], words[kPc], words[kAddress]};
}

std::uint32_t ExchangeWordAddress(const CoreAddr& core, std::uint32_t offset) {
  const std::uint32_t bus = tk_exchange_block_address(core.cluster, core.core) + offset;
  // A VX core's descriptor counts addresses in words.
  return core.core >= 0 ? bus / 4 : bus;
}

std::optional<FaultRecord> ReadFaultRecord(AccessDesc* access, const CoreAddr& core) {
  const std::uint32_t address = ExchangeWordAddress(core, TK_XB_FAULT_TAG);
  std::uint32_t words[TK_XB_FAULT_WORDS] = {};
  if (traced::PL_ReadMemBlock(access, words, address, TK_XB_FAULT_WORDS) != PL_OK) return std::nullopt;
  return DecodeFaultRecord(words);
}

std::string DescribeFault(const CoreAddr& core, const FaultRecord& fault, const std::string& where,
                          const std::string& caller) {
  // Appended piece by piece: GCC 12 warns of a false overlap in "text" + string.
  std::string line = "Core ";
  line += std::to_string(core.cluster);
  line += ".";
  line += std::to_string(core.core);
  line += " stopped: ";
  line += tk_fault_cause_text(fault.cause);
  // The address field has two uses, chosen by the cause: the address the fault concerns, or,
  // further down, the place of the call.
  if (tk_fault_names_address(fault.cause)) {
    line += " ";
    line += Hex(fault.address);
  }
  line += " at pc ";
  line += Hex(fault.pc);
  if (!where.empty()) {
    line += " (";
    line += where;
    line += ")";
  }
  // A caller address of 0 is treated as not known and left out.
  if (tk_fault_names_caller(fault.cause) && fault.address != 0) {
    line += ", called from ";
    line += Hex(fault.address);
    if (!caller.empty()) {
      line += " (";
      line += caller;
      line += ")";
    }
  }
  return line;
}

}  // namespace tk::run
