// gdb's replies, encoded: stop replies, parts of a transferred document,
// console output, numbers and register values as the wire carries them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "debug/debug_target.h"
#include "debug/target_description.h"

namespace tk::sim::debug {

inline const std::string kOkReply = "OK";
inline const std::string kErrorReply = "E01";
// A document that is not there (qXfer).
inline const std::string kNoDocumentReply = "E00";

// "T05thread:N;" and the like (a watchpoint's kind and address, the
// signal of a fault or an interrupt); "W00" when every program has ended.
std::string EncodeStop(const StopEvent& event);

// The part [offset, offset + length) of a document: "m" and the part when
// more follows, "l" and the part at its end; at most `most` bytes.
std::string EncodePart(const std::string& document, std::uint64_t offset, std::uint64_t length, std::size_t most);

// An "O" packet: text for gdb's console.
std::string EncodeConsole(const std::string& text);

// The threads document of qXfer:threads:read, each thread with its name.
std::string EncodeThreads(const std::vector<std::pair<unsigned, std::string>>& threads);

// A number in lower-case hex digits, without leading zeros.
std::string EncodeNumber(std::uint64_t value);

// A register's value as the 'g' and 'p' replies carry it.
std::string EncodeRegister(const RegisterPlace& place, const std::vector<std::uint32_t>& words);

}  // namespace tk::sim::debug
