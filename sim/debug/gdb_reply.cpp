/*
 * Builds the payload text of the replies, without framing or checksum. The functions keep no
 * state: each takes its values and returns a string, with numbers and hex data formed by shared
 * helpers so that a thread has the same spelling in stop replies and in the threads document.
 */
#include "debug/gdb_reply.h"

#include <algorithm>
#include <cstdio>

#include "debug/gdb_packet.h"
#include "monitor/monitor.h"
#include "tk40912/board_map.h"

namespace tk::sim::debug {
namespace {

using monitor::HoldReason;

// gdb's own signal numbers.
constexpr unsigned kSigInt = 2;
constexpr unsigned kSigIll = 4;
constexpr unsigned kSigTrap = 5;
// These are the protocol's numbers, not the host's: Linux on x86, for one, has 7 for SIGBUS.
constexpr unsigned kSigBus = 10;
constexpr unsigned kSigSegv = 11;

unsigned SignalOf(const cores::CoreFault& fault) {
  switch (monitor::Monitor::CauseOf(fault)) {
    case TK_FAULT_UNDEFINED:
    case TK_FAULT_SUPERVISOR_CALL:
    // A breakpoint fault raised by the program shows as SIGILL, which keeps it apart from the
    // SIGTRAP of the debugger's own stops.
    case TK_FAULT_BREAKPOINT: return kSigIll;
    case TK_FAULT_UNALIGNED_EXCLUSIVE:
    case TK_FAULT_REQUEST_LENGTH: return kSigBus;
    default: return kSigSegv;
  }
}

std::string Hex2(unsigned value) {
  char text[8];
  // The protocol wants exactly two digits for a signal, so 5 becomes "05".
  std::snprintf(text, sizeof text, "%02x", value & 0xFFu);
  return text;
}

}  // namespace

std::string EncodeNumber(std::uint64_t value) {
  // 64 bits take at most 16 digits and the terminator.
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string EncodeStop(const StopEvent& event) {
  if (event.exited) return "W00";
  unsigned signal = kSigTrap;
  std::string extra;
  switch (event.reason.kind) {
    case HoldReason::Kind::Held: signal = kSigInt; break;
    case HoldReason::Kind::Faulted: signal = SignalOf(event.reason.fault); break;
    case HoldReason::Kind::Stopped:
      if (event.reason.stop.kind == cores::DebugStop::Kind::Watchpoint) {
        const char* name = event.reason.stop.watch == cores::WatchKind::Write  ? "watch"
                           : event.reason.stop.watch == cores::WatchKind::Read ? "rwatch"
                                                                               : "awatch";
        // A write to 0x1000 seen on thread 2 gives "T05watch:1000;thread:2;".
        extra = std::string(name) + ":" + EncodeNumber(event.reason.stop.address) + ";";
      }
      break;
    case HoldReason::Kind::Entry:
    case HoldReason::Kind::Step: break;
  }
  // Appended piece by piece: GCC 12 warns of a false overlap in "text" + string.
  std::string reply = "T";
  reply += Hex2(signal);
  reply += extra;
  reply += "thread:";
  reply += EncodeNumber(event.thread);
  reply += ";";
  return reply;
}

std::string EncodePart(const std::string& document, std::uint64_t offset, std::uint64_t length, std::size_t most) {
  // This return also keeps the subtraction below from wrapping. For a document of 100 bytes read
  // 60 at a time, offset 0 gives "m" with 60 bytes, 60 gives "l" with 40, and 100 a bare "l".
  if (offset >= document.size()) return "l";
  const std::size_t take =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::min<std::uint64_t>(length, most), document.size() - offset));
  const bool last = offset + take >= document.size();
  std::string part = last ? "l" : "m";
  part.append(document, static_cast<std::size_t>(offset), take);
  return part;
}

std::string EncodeConsole(const std::string& text) {
  std::string reply = "O";
  reply += ToHex(text);
  return reply;
}

std::string EncodeThreads(const std::vector<std::pair<unsigned, std::string>>& threads) {
  std::string xml = "<?xml version=\"1.0\"?>\n<threads>\n";
  for (const auto& [thread, name] : threads) {
    xml += "<thread id=\"";
    // Ids are in hex, so thread 10 is "a".
    xml += EncodeNumber(thread);
    xml += "\" name=\"" + name + "\">" + name + "</thread>\n";
  }
  xml += "</threads>\n";
  return xml;
}

std::string EncodeRegister(const RegisterPlace& place, const std::vector<std::uint32_t>& words) {
  // A fixed register is sent as its one constant word, and the core's words are not read.
  if (place.fixed) return WordHex(place.value);
  std::string hex;
  // The caller's words must reach place.word + place.words. Words go out lowest index first, each
  // little-endian: 0x12345678 as "78563412".
  for (unsigned i = 0; i < place.words; ++i) hex += WordHex(words[place.word + i]);
  return hex;
}

}  // namespace tk::sim::debug
