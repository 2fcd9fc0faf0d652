/*
 * Turns a packet's payload into a GdbRequest by its first letter, with the 'v' and the 'q' and 'Q'
 * families going on to parsers of their own. Checks here concern form and range only; whether a
 * thread, register or address exists is left to the code that answers. A parser that finds a fault
 * in the text returns kMalformed, while a request that is not recognised becomes Unknown, and gdb
 * gets a different answer for each. The parsers keep no state between packets.
 */
#include "debug/gdb_request.h"

#include <optional>
#include <utility>

#include "debug/gdb_packet.h"

namespace tk::sim::debug {
namespace {

using Kind = GdbRequest::Kind;

GdbRequest Of(Kind kind) {
  GdbRequest request;
  request.kind = kind;
  return request;
}

// Returning this instead of the request being built drops the fields filled in so far.
const GdbRequest kMalformed = Of(Kind::Malformed);

// substr stops at the end of the text, so a text shorter than the prefix compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A thread id: -1 (all), or a number of at most 31 bits.
std::optional<long> ThreadId(std::string_view text) {
  if (text == "-1") return -1;
  const auto value = ParseHexNumber(text);
  // The 31-bit limit lets the id fit a long even where that has 32 bits, and keeps it from turning
  // negative and being taken for -1.
  if (!value || *value > 0x7FFFFFFF) return std::nullopt;
  return static_cast<long>(*value);
}

std::optional<std::uint32_t> Number32(std::string_view text) {
  const auto value = ParseHexNumber(text);
  // A number that is too large is refused, not cut down, as cutting it would address another
  // place.
  if (!value || *value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// "A,B" as two 32-bit numbers.
bool Pair(std::string_view text, std::uint32_t& first, std::uint32_t& second) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  const auto a = Number32(text.substr(0, comma));
  const auto b = Number32(text.substr(comma + 1));
  // The outputs are written only once both halves have parsed.
  if (!a || !b) return false;
  first = *a;
  second = *b;
  return true;
}

// m, M and X: "ADDR,LENGTH" and, for a write, ":DATA" with exactly LENGTH bytes.
GdbRequest Memory(Kind kind, std::string_view arguments, bool binary) {
  GdbRequest request = Of(kind);
  std::string_view data;
  if (kind == Kind::WriteMemory) {
    // The first colon ends the arguments, because binary data may hold colons itself: "20,3:a:b"
    // writes the three bytes "a:b" at 0x20.
    const auto colon = arguments.find(':');
    if (colon == std::string_view::npos) return kMalformed;
    data = arguments.substr(colon + 1);
    arguments = arguments.substr(0, colon);
  }
  if (!Pair(arguments, request.address, request.length)) return kMalformed;
  if (kind != Kind::WriteMemory) return request;
  if (binary) {
    // Binary data is taken as it stands, since PacketReader has already removed the escapes.
    request.bytes.assign(data.begin(), data.end());
  } else {
    auto decoded = FromHex(data);
    if (!decoded) return kMalformed;
    request.bytes = std::move(*decoded);
  }
  // The stated length must match the data, so a shortened write is refused whole: "100,2:0aff"
  // passes with two bytes, "100,3:0aff" does not.
  if (request.bytes.size() != request.length) return kMalformed;
  return request;
}

// Z and z: "TYPE,ADDR,KIND" (conditions after ';' are not kept).
GdbRequest Point(Kind kind, std::string_view arguments) {
  GdbRequest request = Of(kind);
  const auto comma = arguments.find(',');
  if (comma == std::string_view::npos || comma == 0) return kMalformed;
  const auto type = Number32(arguments.substr(0, comma));
  const std::string_view rest = arguments.substr(comma + 1);
  // Without a ';' find gives npos and substr keeps the whole rest. The kind lands in
  // request.length, so "0,8000,4" yields number 0, address 0x8000 and length 4.
  if (!type || !Pair(rest.substr(0, rest.find(';')), request.address, request.length)) return kMalformed;
  request.number = *type;
  return request;
}

// vCont's actions: ';'-separated "c", "s", "Cxx", "Sxx" or "t", each with
// ":thread" or none.
GdbRequest Actions(std::string_view actions) {
  GdbRequest request = Of(Kind::Resume);
  if (actions.empty()) return kMalformed;
  while (!actions.empty()) {
    const auto semicolon = actions.find(';');
    const std::string_view action = actions.substr(0, semicolon);
    // A single ';' at the end is accepted, as nothing is left to parse after it. An empty action
    // between two semicolons is refused below for its empty verb.
    actions = semicolon == std::string_view::npos ? std::string_view() : actions.substr(semicolon + 1);
    const auto colon = action.find(':');
    const std::string_view verb = action.substr(0, colon);
    // An action without a thread applies to all threads, so "s:1;c" becomes a step of thread 1 and
    // a continue with thread -1.
    std::optional<long> thread = -1;
    if (colon != std::string_view::npos) thread = ThreadId(action.substr(colon + 1));
    // The test for an empty verb has to come before verb[0] is read.
    if (verb.empty() || !thread) return kMalformed;
    ResumeAction parsed;
    parsed.thread = *thread;
    switch (verb[0]) {
      case 'c':
      case 'C': parsed.verb = ResumeAction::Verb::Continue; break;
      case 's':
      case 'S': parsed.verb = ResumeAction::Verb::Step; break;
      case 't': parsed.verb = ResumeAction::Verb::Stop; break;
      default: return kMalformed;
    }
    // c, s and t take nothing more; C and S a signal number.
    const bool withSignal = verb[0] == 'C' || verb[0] == 'S';
    // The signal number is checked but not stored: "C05" is handled as "c", and "c05" is refused.
    if (withSignal ? !ParseHexNumber(verb.substr(1)) : verb.size() != 1) return kMalformed;
    request.actions.push_back(parsed);
  }
  return request;
}

// qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH, the part after "read:".
GdbRequest Transfer(Kind kind, std::string_view annexAndPart) {
  GdbRequest request = Of(kind);
  // The last colon separates the annex from the numbers, so the annex may be empty or hold colons.
  // ":0,3ff0" gives an empty annex, offset 0 and length 0x3ff0.
  const auto colon = annexAndPart.rfind(':');
  if (colon == std::string_view::npos) return kMalformed;
  request.text = std::string(annexAndPart.substr(0, colon));
  const std::string_view part = annexAndPart.substr(colon + 1);
  const auto comma = part.find(',');
  if (comma == std::string_view::npos) return kMalformed;
  // The offset may use all 64 bits, because EncodePart answers one beyond the document with a bare
  // "l"; the length must fit the 32-bit field.
  const auto offset = ParseHexNumber(part.substr(0, comma));
  const auto length = Number32(part.substr(comma + 1));
  if (!offset || !length) return kMalformed;
  request.offset = *offset;
  request.length = *length;
  return request;
}

GdbRequest Query(std::string_view packet) {
  // Matched as a prefix because gdb appends its own feature list, which is not used.
  if (StartsWith(packet, "qSupported")) return Of(Kind::Supported);
  if (packet == "QStartNoAckMode") return Of(Kind::NoAckMode);
  // The number given to substr is the length of the prefix just matched; the two must change
  // together.
  if (StartsWith(packet, "qXfer:features:read:")) return Transfer(Kind::ReadFeatures, packet.substr(20));
  if (StartsWith(packet, "qXfer:threads:read:")) return Transfer(Kind::ReadThreads, packet.substr(19));
  if (packet == "qfThreadInfo") return Of(Kind::FirstThreads);
  if (packet == "qsThreadInfo") return Of(Kind::MoreThreads);
  if (StartsWith(packet, "qThreadExtraInfo,")) {
    const auto id = ThreadId(packet.substr(17));
    if (!id) return kMalformed;
    GdbRequest request = Of(Kind::ThreadExtraInfo);
    request.thread = *id;
    return request;
  }
  // Compared whole, because other queries such as "qCRC:" begin with the same letters.
  if (packet == "qC") return Of(Kind::CurrentThread);
  if (StartsWith(packet, "qAttached")) return Of(Kind::Attached);
  if (StartsWith(packet, "qSymbol")) return Of(Kind::Symbol);
  if (StartsWith(packet, "qRcmd,")) {
    // The command arrives in hex: "7265736574" is "reset".
    const auto bytes = FromHex(packet.substr(6));
    if (!bytes) return kMalformed;
    GdbRequest request = Of(Kind::Monitor);
    request.text.assign(bytes->begin(), bytes->end());
    return request;
  }
  if (StartsWith(packet, "QNonStop:")) {
    const std::string_view flag = packet.substr(9);
    if (flag != "0" && flag != "1") return kMalformed;
    GdbRequest request = Of(Kind::NonStop);
    request.number = flag == "1" ? 1 : 0;
    return request;
  }
  // This becomes an empty reply, from which gdb learns to do without the query.
  return Of(Kind::Unknown);
}

GdbRequest Verbose(std::string_view packet) {
  if (packet == "vCont?") return Of(Kind::ResumeActions);
  if (StartsWith(packet, "vCont;")) return Actions(packet.substr(6));
  // The process id after the ';' is not read, so this ends in the same Kill as 'k'.
  if (StartsWith(packet, "vKill;")) return Of(Kind::Kill);
  // gdb's probe "vMustReplyEmpty" ends up here and gets the empty reply it expects.
  return Of(Kind::Unknown);
}

}  // namespace

GdbRequest ParseRequest(std::string_view packet) {
  // Has to come first: substr(1) throws on an empty payload, and packet[0] would have nothing to
  // read.
  if (packet.empty()) return Of(Kind::Unknown);
  const std::string_view rest = packet.substr(1);
  switch (packet[0]) {
    case '?': return Of(Kind::StopReason);
    case 'g': return Of(Kind::ReadRegisters);
    case 'G': {
      auto bytes = FromHex(rest);
      if (!bytes) return kMalformed;
      GdbRequest request = Of(Kind::WriteRegisters);
      request.bytes = std::move(*bytes);
      return request;
    }
    case 'p': {
      const auto number = ParseHexNumber(rest);
      // The bound makes the narrowing to unsigned lossless; whether the core has such a register
      // is found out through PlaceOf.
      if (!number || *number > 0xFFFF) return kMalformed;
      GdbRequest request = Of(Kind::ReadRegister);
      request.number = static_cast<unsigned>(*number);
      return request;
    }
    case 'P': {
      const auto equals = rest.find('=');
      if (equals == std::string_view::npos) return kMalformed;
      const auto number = ParseHexNumber(rest.substr(0, equals));
      auto bytes = FromHex(rest.substr(equals + 1));
      // The number and the data are checked together here, but the size of the data only when the
      // register's width is known, in WriteRegister.
      if (!number || *number > 0xFFFF || !bytes) return kMalformed;
      GdbRequest request = Of(Kind::WriteRegister);
      request.number = static_cast<unsigned>(*number);
      request.bytes = std::move(*bytes);
      return request;
    }
    case 'm': return Memory(Kind::ReadMemory, rest, false);
    case 'M': return Memory(Kind::WriteMemory, rest, false);
    case 'X': return Memory(Kind::WriteMemory, rest, true);
    case 'H': {
      // Only the 'g' and 'c' selections exist, so SelectThread can take any op other than 'g' as
      // 'c'. "Hc-1" gives op 'c' and thread -1.
      if (rest.empty() || (rest[0] != 'g' && rest[0] != 'c')) return kMalformed;
      const auto id = ThreadId(rest.substr(1));
      if (!id) return kMalformed;
      GdbRequest request = Of(Kind::SelectThread);
      request.op = rest[0];
      request.thread = *id;
      return request;
    }
    case 'T': {
      const auto id = ThreadId(rest);
      if (!id) return kMalformed;
      GdbRequest request = Of(Kind::ThreadAlive);
      request.thread = *id;
      return request;
    }
    // c and C continue every thread, s and S step the one of Hc (the
    // address a c or s may carry is not taken).
    case 'c':
    case 'C': {
      GdbRequest request = Of(Kind::Resume);
      // Written as a vCont action, so that GdbProtocol::Resume has one form to handle. A signal
      // that came with 'C' is dropped.
      request.actions.push_back({ResumeAction::Verb::Continue, -1});
      return request;
    }
    case 's':
    case 'S': {
      GdbRequest request = Of(Kind::Resume);
      // Thread 0 names none, which makes Resume step the thread of 'Hc', or the current one if
      // none is set.
      request.actions.push_back({ResumeAction::Verb::Step, 0});
      return request;
    }
    case 'v': return Verbose(packet);
    case 'Z': return Point(Kind::InsertPoint, rest);
    case 'z': return Point(Kind::RemovePoint, rest);
    // Whatever follows the letter in 'D' and 'k' is ignored.
    case 'D': return Of(Kind::Detach);
    case 'k': return Of(Kind::Kill);
    case '!': return Of(Kind::ExtendedMode);
    case 'q':
    case 'Q': return Query(packet);
    default: return Of(Kind::Unknown);
  }
}

}  // namespace tk::sim::debug
