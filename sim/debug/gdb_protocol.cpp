#include "debug/gdb_protocol.h"

#include <algorithm>
#include <cstdio>

#include "debug/gdb_packet.h"
#include "tk40912/board_map.h"

namespace tk::sim::debug {
namespace {

// An "O" packet: text for gdb's console, in hex.
std::string ConsoleOutput(const std::string& text) {
  std::string packet = "O";
  packet += ToHex(text);
  return packet;
}

using monitor::HoldReason;

// gdb's own signal numbers.
constexpr unsigned kSigInt = 2;
constexpr unsigned kSigIll = 4;
constexpr unsigned kSigTrap = 5;
constexpr unsigned kSigBus = 10;
constexpr unsigned kSigSegv = 11;

const std::string kError = "E01";

unsigned SignalOf(const cores::CoreFault& fault) {
  switch (monitor::Monitor::CauseOf(fault)) {
    case TK_FAULT_UNDEFINED:
    case TK_FAULT_SUPERVISOR_CALL:
    case TK_FAULT_BREAKPOINT: return kSigIll;
    case TK_FAULT_UNALIGNED_EXCLUSIVE:
    case TK_FAULT_REQUEST_LENGTH: return kSigBus;
    default: return kSigSegv;
  }
}

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", value & 0xFFu);
  return text;
}

std::string HexNumber(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

// "ADDR,LENGTH" (and what follows a ':' in `rest`).
bool AddressAndLength(std::string_view text, std::uint32_t& address, std::uint32_t& length, std::string_view* rest) {
  const auto colon = text.find(':');
  if (rest != nullptr) {
    if (colon == std::string_view::npos) return false;
    *rest = text.substr(colon + 1);
    text = text.substr(0, colon);
  }
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  const auto a = ParseHexNumber(text.substr(0, comma));
  const auto n = ParseHexNumber(text.substr(comma + 1));
  if (!a || !n || *a > 0xFFFFFFFFu || *n > 0xFFFFFFFFu) return false;
  address = static_cast<std::uint32_t>(*a);
  length = static_cast<std::uint32_t>(*n);
  return true;
}

// A part [offset, offset + length) of a document for qXfer: "m" when more follows, "l" at its end.
std::string XferPart(const std::string& document, std::string_view annex_args) {
  const auto comma = annex_args.find(',');
  if (comma == std::string_view::npos) return kError;
  const auto offset = ParseHexNumber(annex_args.substr(0, comma));
  const auto length = ParseHexNumber(annex_args.substr(comma + 1));
  if (!offset || !length) return kError;
  if (*offset >= document.size()) return "l";
  const std::size_t take = std::min<std::uint64_t>(std::min<std::uint64_t>(*length, kMaxPacket - 16),
                                                    document.size() - *offset);
  const bool last = *offset + take >= document.size();
  std::string part = last ? "l" : "m";
  part.append(document, *offset, take);
  return part;
}

}  // namespace

std::optional<long> GdbProtocol::ThreadId(std::string_view text) {
  if (text == "-1") return -1;
  const auto value = ParseHexNumber(text);
  if (!value || *value > 0x7FFFFFFF) return std::nullopt;
  return static_cast<long>(*value);
}

std::string GdbProtocol::StopReply(const StopEvent& event) {
  last_ = event;
  if (event.exited) return "W00";
  general_ = continue_ = event.thread;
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
        extra = std::string(name) + ":" + HexNumber(event.reason.stop.address) + ";";
      }
      break;
    case HoldReason::Kind::Entry:
    case HoldReason::Kind::Step: break;
  }
  std::string reply = "T";
  reply += Hex2(signal);
  reply += extra;
  reply += "thread:";
  reply += HexNumber(event.thread);
  reply += ";";
  return reply;
}

std::string GdbProtocol::InterruptReply() {
  StopEvent event{Current(), {}, false};
  return StopReply(event);
}

GdbProtocol::Answer GdbProtocol::Handle(std::string_view packet) {
  Answer answer;
  if (packet.empty()) {
    answer.replies.push_back("");
    return answer;
  }
  const std::string_view rest = packet.substr(1);
  switch (packet[0]) {
    case '?':
      if (!last_ || !board_.HasThread(last_->thread) || last_->exited) {
        last_ = StopEvent{Current(), {HoldReason::Kind::Entry, {}, {}}, false};
      }
      answer.replies.push_back(StopReply(*last_));
      return answer;
    case 'g': answer.replies.push_back(Registers()); return answer;
    case 'G': answer.replies.push_back(WriteRegisters(rest)); return answer;
    case 'p': answer.replies.push_back(ReadRegister(rest)); return answer;
    case 'P': answer.replies.push_back(WriteRegister(rest)); return answer;
    case 'm': answer.replies.push_back(ReadMemory(rest)); return answer;
    case 'M': answer.replies.push_back(WriteMemory(rest, false)); return answer;
    case 'X': answer.replies.push_back(WriteMemory(rest, true)); return answer;
    case 'H': answer.replies.push_back(SelectThread(rest)); return answer;
    case 'T': {
      const auto id = ThreadId(rest);
      answer.replies.push_back(id && *id > 0 && board_.HasThread(static_cast<unsigned>(*id)) ? "OK" : kError);
      return answer;
    }
    case 'c':
    case 's':
    case 'C':
    case 'S':
    case 'v': return Resume(packet);
    case 'Z': return Point(rest, true);
    case 'z': return Point(rest, false);
    case 'D':
      answer.replies.push_back("OK");
      answer.then = Answer::Then::Close;
      return answer;
    case 'k':
      board_.ResetBoard();
      answer.then = Answer::Then::Close;
      return answer;
    case '!': answer.replies.push_back("OK"); return answer;
    case 'q':
    case 'Q': return Query(packet);
    default: answer.replies.push_back(""); return answer;
  }
}

GdbProtocol::Answer GdbProtocol::Query(std::string_view packet) {
  Answer answer;
  auto reply = [&](std::string text) {
    answer.replies.push_back(std::move(text));
    return answer;
  };
  auto starts = [&](std::string_view prefix) { return packet.substr(0, prefix.size()) == prefix; };
  if (starts("qSupported")) {
    return reply("PacketSize=" + HexNumber(kMaxPacket) +
                 ";qXfer:features:read+;qXfer:threads:read+;vContSupported+;QStartNoAckMode+");
  }
  if (packet == "QStartNoAckMode") {
    noAck_ = true;
    return reply("OK");
  }
  if (starts("qXfer:features:read:target.xml:")) {
    return reply(XferPart(TargetDescription(board_.Kind()), packet.substr(31)));
  }
  if (starts("qXfer:features:read:")) return reply("E00");
  if (starts("qXfer:threads:read::")) {
    std::string xml = "<?xml version=\"1.0\"?>\n<threads>\n";
    for (const unsigned thread : board_.Threads()) {
      const std::string name = board_.ThreadName(thread);
      xml += "<thread id=\"" + HexNumber(thread) + "\" name=\"" + name + "\">" + name + "</thread>\n";
    }
    xml += "</threads>\n";
    return reply(XferPart(xml, packet.substr(20)));
  }
  if (packet == "qfThreadInfo") {
    std::string list = "m";
    for (const unsigned thread : board_.Threads()) {
      if (list.size() > 1) list += ',';
      list += HexNumber(thread);
    }
    return reply(list);
  }
  if (packet == "qsThreadInfo") return reply("l");
  if (starts("qThreadExtraInfo,")) {
    const auto id = ThreadId(packet.substr(17));
    if (!id || *id <= 0 || !board_.HasThread(static_cast<unsigned>(*id))) return reply(kError);
    return reply(ToHex(board_.ThreadName(static_cast<unsigned>(*id))));
  }
  if (packet == "qC") return reply("QC" + HexNumber(Current()));
  if (packet == "qAttached") return reply("1");
  if (starts("qSymbol")) return reply("OK");
  if (starts("qRcmd,")) {
    const auto bytes = FromHex(packet.substr(6));
    if (!bytes) return reply(kError);
    return Monitor(std::string(bytes->begin(), bytes->end()));
  }
  if (starts("QNonStop:")) return reply(packet == "QNonStop:0" ? "OK" : kError);
  return reply("");
}

GdbProtocol::Answer GdbProtocol::Monitor(const std::string& command) {
  Answer answer;
  std::string text;
  if (command == "reset") {
    board_.ResetBoard();
    text = "the board's cores are stopped and their status words cleared\n";
  } else if (command == "cores") {
    text = board_.CoresReport();
  } else if (command == "fault") {
    text = board_.FaultReport(Current());
  } else {
    text = "unknown monitor command '" + command + "'; these are known: reset, cores, fault\n";
    answer.replies.push_back(ConsoleOutput(text));
    answer.replies.push_back(kError);
    return answer;
  }
  answer.replies.push_back(ConsoleOutput(text));
  answer.replies.push_back("OK");
  return answer;
}

GdbProtocol::Answer GdbProtocol::Resume(std::string_view packet) {
  Answer answer;
  answer.then = Answer::Then::Resume;
  const unsigned stepper = continue_ > 0 ? continue_ : Current();
  switch (packet[0]) {
    case 'c':
    case 'C': return answer;
    case 's':
    case 'S':
      answer.step = stepper;
      answer.others = false;
      return answer;
    default: break;
  }
  answer.then = Answer::Then::Reply;
  if (packet == "vCont?") {
    answer.replies.push_back("vCont;c;C;s;S;t");
    return answer;
  }
  if (packet.substr(0, 6) == "vKill;") {
    board_.ResetBoard();
    answer.replies.push_back("OK");
    answer.then = Answer::Then::Close;
    return answer;
  }
  if (packet.substr(0, 6) != "vCont;") {
    answer.replies.push_back("");
    return answer;
  }
  // Actions ';'-separated, each "c", "s", "Cxx", "Sxx" or "t", with ":thread"
  // or none (the rest of the threads).
  unsigned step = 0;
  bool others = false;
  bool any = false;
  std::string_view actions = packet.substr(6);
  while (!actions.empty()) {
    const auto semicolon = actions.find(';');
    const std::string_view action = actions.substr(0, semicolon);
    actions = semicolon == std::string_view::npos ? std::string_view() : actions.substr(semicolon + 1);
    const auto colon = action.find(':');
    const std::string_view verb = action.substr(0, colon);
    std::optional<long> thread = -1;
    if (colon != std::string_view::npos) thread = ThreadId(action.substr(colon + 1));
    // A thread that is not there is refused: nothing may run, step or be
    // read later in the name of a core that holds no program.
    if (verb.empty() || !thread || (*thread > 0 && !board_.HasThread(static_cast<unsigned>(*thread)))) {
      answer.replies.push_back(kError);
      return answer;
    }
    const char kind = verb[0];
    if (kind == 't') continue;  // all-stop: every thread is stopped already
    if (kind != 'c' && kind != 's' && kind != 'C' && kind != 'S') {
      answer.replies.push_back(kError);
      return answer;
    }
    any = true;
    const bool stepping = kind == 's' || kind == 'S';
    if (*thread > 0) {
      if (stepping && step == 0) step = static_cast<unsigned>(*thread);
      if (!stepping) others = true;
    } else if (stepping) {
      if (step == 0) step = stepper;
    } else {
      others = true;
    }
  }
  if (!any) {
    answer.replies.push_back("OK");
    return answer;
  }
  answer.then = Answer::Then::Resume;
  answer.step = step;
  answer.others = others;
  return answer;
}

GdbProtocol::Answer GdbProtocol::Point(std::string_view packet, bool insert) {
  Answer answer;
  // "TYPE,ADDR,KIND"
  const auto first = packet.find(',');
  std::uint32_t address = 0;
  std::uint32_t kind = 0;
  if (first == std::string_view::npos || first == 0 ||
      !AddressAndLength(packet.substr(first + 1).substr(0, packet.substr(first + 1).find(';')), address, kind,
                        nullptr)) {
    answer.replies.push_back(kError);
    return answer;
  }
  const std::string_view type = packet.substr(0, first);
  bool done = false;
  if (type == "0" || type == "1") {
    // Kinds 2 and 3: a Thumb instruction; 4: an ARM one.
    bool thumb = kind == 2 || kind == 3;
    if (board_.Kind() == CoreKind::Vx && thumb) {
      // gdb takes an odd VX word address for a Thumb one and clears its bit 0.
      address |= 1u;
      thumb = false;
    }
    done = insert ? board_.AddBreakpoint({address, thumb}) : board_.RemoveBreakpoint(address);
  } else if (type == "2" || type == "3" || type == "4") {
    const cores::WatchKind watch = type == "2"   ? cores::WatchKind::Write
                                   : type == "3" ? cores::WatchKind::Read
                                                 : cores::WatchKind::Access;
    if (board_.Kind() != CoreKind::Arm) {
      answer.replies.push_back("");  // not kept for VX cores
      return answer;
    }
    const cores::DataWatchpoint point{address, kind, watch};
    done = insert ? board_.AddWatchpoint(point) : board_.RemoveWatchpoint(point);
  } else {
    answer.replies.push_back("");
    return answer;
  }
  answer.replies.push_back(done ? "OK" : kError);
  return answer;
}

std::string GdbProtocol::SelectThread(std::string_view packet) {
  if (packet.empty()) return kError;
  const auto id = ThreadId(packet.substr(1));
  if (!id) return kError;
  unsigned thread = 0;
  if (*id > 0) {
    if (!board_.HasThread(static_cast<unsigned>(*id))) return kError;
    thread = static_cast<unsigned>(*id);
  }
  if (packet[0] == 'g') {
    general_ = thread;
  } else if (packet[0] == 'c') {
    continue_ = thread;
  } else {
    return kError;
  }
  return "OK";
}

namespace {

std::string RegisterHex(const RegisterPlace& place, const std::vector<std::uint32_t>& words) {
  if (place.fixed) return WordHex(place.value);
  std::string hex;
  for (unsigned i = 0; i < place.words; ++i) hex += WordHex(words[place.word + i]);
  return hex;
}

std::uint32_t WordAt(const std::uint8_t* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace

std::string GdbProtocol::Registers() {
  const auto words = board_.Registers(Current());
  if (!words) return kError;
  std::string hex;
  for (unsigned n = 0; n < RegisterCount(board_.Kind()); ++n) hex += RegisterHex(*PlaceOf(board_.Kind(), n), *words);
  return hex;
}

std::string GdbProtocol::WriteRegisters(std::string_view hex) {
  const auto bytes = FromHex(hex);
  if (!bytes) return kError;
  std::size_t at = 0;
  std::vector<std::pair<const RegisterPlace, std::size_t>> places;
  for (unsigned n = 0; n < RegisterCount(board_.Kind()); ++n) {
    const RegisterPlace place = *PlaceOf(board_.Kind(), n);
    places.emplace_back(place, at);
    at += 4 * std::size_t{place.words};
  }
  if (bytes->size() != at) return kError;
  for (const auto& [place, offset] : places) {
    if (place.fixed) continue;
    // A register the core cannot change (VX r0) keeps its value.
    for (unsigned i = 0; i < place.words; ++i) {
      board_.WriteRegister(Current(), place.word + i, WordAt(bytes->data() + offset + 4 * i));
    }
  }
  return "OK";
}

std::string GdbProtocol::ReadRegister(std::string_view number) {
  const auto n = ParseHexNumber(number);
  if (!n || *n > 0xFFFF) return kError;
  const auto place = PlaceOf(board_.Kind(), static_cast<unsigned>(*n));
  const auto words = board_.Registers(Current());
  if (!place || !words) return kError;
  return RegisterHex(*place, *words);
}

std::string GdbProtocol::WriteRegister(std::string_view assignment) {
  const auto equals = assignment.find('=');
  if (equals == std::string_view::npos) return kError;
  const auto n = ParseHexNumber(assignment.substr(0, equals));
  const auto bytes = FromHex(assignment.substr(equals + 1));
  if (!n || *n > 0xFFFF || !bytes) return kError;
  const auto place = PlaceOf(board_.Kind(), static_cast<unsigned>(*n));
  if (!place || bytes->size() != std::size_t{place->words} * 4) return kError;
  if (place->fixed) return "OK";
  for (unsigned i = 0; i < place->words; ++i) {
    if (!board_.WriteRegister(Current(), place->word + i, WordAt(bytes->data() + 4 * i))) return kError;
  }
  return "OK";
}

std::string GdbProtocol::ReadMemory(std::string_view arguments) {
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  if (!AddressAndLength(arguments, address, length, nullptr)) return kError;
  length = std::min<std::uint32_t>(length, kMaxPacket / 2 - 8);
  if (length == 0) return "";
  const std::vector<std::uint8_t> bytes = board_.ReadMemory(Current(), address, length);
  if (bytes.empty()) return kError;
  return ToHex(bytes.data(), bytes.size());
}

std::string GdbProtocol::WriteMemory(std::string_view arguments, bool binary) {
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  std::string_view data;
  if (!AddressAndLength(arguments, address, length, &data)) return kError;
  std::vector<std::uint8_t> bytes;
  if (binary) {
    bytes.assign(data.begin(), data.end());
  } else {
    auto decoded = FromHex(data);
    if (!decoded) return kError;
    bytes = std::move(*decoded);
  }
  if (bytes.size() != length) return kError;
  if (length == 0) return "OK";
  return board_.WriteMemory(Current(), address, bytes) ? "OK" : kError;
}

}  // namespace tk::sim::debug
