/*
 * Answers gdb's requests for one debug target. Dispatch hands resumes, points, monitor commands,
 * detach and kill to code that builds a whole Answer, while Reply turns the other requests into a
 * single reply string. The selected threads and the last stop are the state that requests share:
 * 'H' sets the selection, a stop reply moves it to the stopped thread, and register and memory
 * requests act on it through Current(). An Answer that resumes the target carries no reply; the
 * stop that ends the run is encoded later by StopReply or InterruptReply.
 */
#include "debug/gdb_protocol.h"

#include <algorithm>

#include "debug/gdb_packet.h"
#include "debug/gdb_reply.h"

namespace tk::sim::debug {
namespace {

using Kind = GdbRequest::Kind;
using monitor::HoldReason;

// Needs four readable bytes, lowest first: 78 56 34 12 gives 0x12345678. The top byte is cast
// before its shift because it would otherwise be shifted as a signed int and could reach the sign
// bit.
std::uint32_t WordAt(const std::uint8_t* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

GdbProtocol::Answer With(std::string reply) {
  GdbProtocol::Answer answer;
  answer.replies.push_back(std::move(reply));
  return answer;
}

}  // namespace

std::string GdbProtocol::StopReply(const StopEvent& event) {
  last_ = event;
  // Both selections follow the stopped thread, so the register, memory and step requests after a
  // stop mean that thread until gdb sends another 'H'. An exit leaves the selection as it was.
  if (!event.exited) general_ = continue_ = event.thread;
  return EncodeStop(event);
}

// The interrupt is reported on the selected thread, and passing through StopReply also makes it
// the stop that '?' repeats.
std::string GdbProtocol::InterruptReply() { return StopReply(StopEvent{Current(), {}, false}); }

GdbProtocol::Answer GdbProtocol::Dispatch(const GdbRequest& request) {
  switch (request.kind) {
    case Kind::Resume: return Resume(request);
    case Kind::InsertPoint:
    case Kind::RemovePoint: return Point(request);
    case Kind::Monitor: return Monitor(request.text);
    case Kind::Detach: {
      Answer answer = With(kOkReply);
      answer.then = Answer::Then::Close;
      return answer;
    }
    case Kind::Kill: {
      target_.ResetBoard();
      Answer answer;
      answer.then = Answer::Then::Close;
      return answer;
    }
    default: return With(Reply(request));
  }
}

std::string GdbProtocol::Reply(const GdbRequest& request) {
  switch (request.kind) {
    case Kind::Malformed: return kErrorReply;
    case Kind::StopReason: return StopReason();
    case Kind::ReadRegisters: return ReadRegisters();
    case Kind::WriteRegisters: return WriteRegisters(request.bytes);
    case Kind::ReadRegister: return ReadRegister(request.number);
    case Kind::WriteRegister: return WriteRegister(request.number, request.bytes);
    case Kind::ReadMemory: return ReadMemory(request.address, request.length);
    case Kind::WriteMemory:
      // gdb probes for binary writes with an 'X' of length zero; it gets its OK without the target
      // being asked.
      if (request.bytes.empty()) return kOkReply;
      return target_.WriteMemory(Current(), request.address, request.bytes) ? kOkReply : kErrorReply;
    case Kind::SelectThread: return SelectThread(request.op, request.thread);
    case Kind::ThreadAlive: return Known(request.thread) ? kOkReply : kErrorReply;
    case Kind::ResumeActions: return "vCont;c;C;s;S;t";
    case Kind::ExtendedMode: return kOkReply;
    case Kind::Supported:
      // The size is sent in hex, as the protocol wants it: 0x4000 goes out as "4000".
      return "PacketSize=" + EncodeNumber(kMaxPacket) +
             ";qXfer:features:read+;qXfer:threads:read+;vContSupported+;QStartNoAckMode+";
    // The flag is set before this OK has gone out, so NoAck() is already true when the caller
    // receives the answer.
    case Kind::NoAckMode: noAck_ = true; return kOkReply;
    case Kind::ReadFeatures:
      if (request.text != "target.xml") return kNoDocumentReply;
      // The 16 bytes kept back from the packet size leave room for the 'm' or 'l' that EncodePart
      // puts before the part.
      return EncodePart(TargetDescription(target_.Kind()), request.offset, request.length, kMaxPacket - 16);
    case Kind::ReadThreads: {
      std::vector<std::pair<unsigned, std::string>> threads;
      for (const unsigned thread : target_.Threads()) threads.emplace_back(thread, target_.ThreadName(thread));
      return EncodePart(EncodeThreads(threads), request.offset, request.length, kMaxPacket - 16);
    }
    case Kind::FirstThreads: {
      std::string list = "m";
      for (const unsigned thread : target_.Threads()) {
        // The list starts as "m", so a size above 1 means that a thread is already in it: threads
        // 1 and 2 give "m1,2".
        if (list.size() > 1) list += ',';
        list += EncodeNumber(thread);
      }
      return list;
    }
    // The first answer already listed all threads, so the follow-up only has to end the list.
    case Kind::MoreThreads: return "l";
    case Kind::ThreadExtraInfo:
      if (!Known(request.thread)) return kErrorReply;
      return ToHex(target_.ThreadName(static_cast<unsigned>(request.thread)));
    case Kind::CurrentThread: return "QC" + EncodeNumber(Current());
    case Kind::Attached: return "1";
    // OK tells gdb that no symbol lookups are wanted.
    case Kind::Symbol: return kOkReply;
    // All-stop only.
    case Kind::NonStop: return request.number == 0 ? kOkReply : kErrorReply;
    // An empty reply is the protocol's way to say that a request is not supported.
    default: return "";
  }
}

std::string GdbProtocol::StopReason() {
  // Without a stop that still holds, because none was recorded, the programs ended or the thread
  // is gone, '?' is answered with an entry stop on the current thread, "T05thread:1;" for thread
  // 1.
  if (!last_ || last_->exited || !target_.HasThread(last_->thread)) {
    last_ = StopEvent{Current(), {HoldReason::Kind::Entry, {}, {}}, false};
  }
  return StopReply(*last_);
}

GdbProtocol::Answer GdbProtocol::Monitor(const std::string& command) {
  Answer answer;
  std::string text;
  std::string result = kOkReply;
  if (command == "reset") {
    target_.ResetBoard();
    text = "the board's cores are stopped and their status words cleared\n";
  } else if (command == "cores") {
    text = target_.CoresReport();
  } else if (command == "fault") {
    text = target_.FaultReport(Current());
  } else {
    text = "unknown monitor command '" + command + "'; these are known: reset, cores, fault\n";
    result = kErrorReply;
  }
  // The console text goes first, since gdb takes "O" packets as output until the final result ends
  // the command.
  answer.replies.push_back(EncodeConsole(text));
  answer.replies.push_back(result);
  return answer;
}

// The leftmost action that names a thread is the thread's: a step of one
// thread, continues of named threads, and one action for all the others.
// A thread that is not there is refused: nothing may run, step or be read
// later in the name of a core that holds no program.
GdbProtocol::Answer GdbProtocol::Resume(const GdbRequest& request) {
  // The thread an unnamed step means: the one chosen with 'Hc', else the current one. Since 0
  // stands for no choice, thread numbers have to start at 1.
  const unsigned stepper = continue_ > 0 ? continue_ : Current();
  ResumeRequest resume;
  bool any = false;
  for (const ResumeAction& action : request.actions) {
    // One unknown thread refuses the whole request before anything has been handed on, so no part
    // of it runs.
    if (action.thread > 0 && !Known(action.thread)) return With(kErrorReply);
    if (action.verb == ResumeAction::Verb::Stop) continue;  // all-stop: every thread is stopped already
    any = true;
    // Both -1 and 0 become 0 here, which below means that the action names no thread.
    const auto thread = action.thread > 0 ? static_cast<unsigned>(action.thread) : 0u;
    // A thread that already has an action keeps it: in "c:1;s:1" the step is dropped and thread 1
    // continues.
    const bool named = thread != 0 && (thread == resume.step ||
                                       std::find(resume.run.begin(), resume.run.end(), thread) != resume.run.end());
    if (named) continue;
    if (action.verb == ResumeAction::Verb::Step) {
      // Only the first step is kept, as ResumeRequest holds a single stepping thread. With
      // "s:1;c", step becomes 1 and the 'c' sets others, so thread 1 steps while the rest run.
      if (resume.step == 0) resume.step = thread != 0 ? thread : stepper;
    } else if (thread != 0) {
      resume.run.push_back(thread);
    } else {
      resume.others = true;
    }
  }
  // Only 't' actions were given: there is nothing to start, so gdb gets an OK and no stop is
  // waited for.
  if (!any) return With(kOkReply);
  Answer answer;
  answer.then = Answer::Then::Resume;
  answer.resume = std::move(resume);
  return answer;
}

GdbProtocol::Answer GdbProtocol::Point(const GdbRequest& request) {
  const bool insert = request.kind == Kind::InsertPoint;
  std::uint32_t address = request.address;
  const std::uint32_t kind = request.length;
  bool done = false;
  // Types 0 and 1, software and hardware breakpoints, are treated alike.
  if (request.number <= 1) {
    // Kinds 2 and 3: a Thumb instruction; 4: an ARM one.
    bool thumb = kind == 2 || kind == 3;
    // With kind 2 at 0x100 on a VX core, the point is put at 0x101 and is not a Thumb one. Removal
    // passes through the same correction, so it looks for the address that insertion used.
    if (target_.Kind() == CoreKind::Vx && thumb) {
      // gdb takes an odd VX word address for a Thumb one and clears its bit 0.
      address |= 1u;
      thumb = false;
    }
    done = insert ? target_.AddBreakpoint({address, thumb}) : target_.RemoveBreakpoint(address);
  } else if (request.number <= 4) {
    const cores::WatchKind watch = request.number == 2   ? cores::WatchKind::Write
                                   : request.number == 3 ? cores::WatchKind::Read
                                                         : cores::WatchKind::Access;
    if (target_.Kind() != CoreKind::Arm) return With("");  // not kept for VX cores
    // For a watchpoint the kind field is the number of bytes to watch.
    const cores::DataWatchpoint point{address, kind, watch};
    done = insert ? target_.AddWatchpoint(point) : target_.RemoveWatchpoint(point);
  } else {
    return With("");
  }
  return With(done ? kOkReply : kErrorReply);
}

std::string GdbProtocol::SelectThread(char op, long thread) {
  // Ids 0 and -1 store 0, no particular thread, which makes Current() fall back to the target's
  // first thread.
  unsigned selected = 0;
  if (thread > 0) {
    if (!Known(thread)) return kErrorReply;
    selected = static_cast<unsigned>(thread);
  }
  (op == 'g' ? general_ : continue_) = selected;
  return kOkReply;
}

std::string GdbProtocol::ReadRegisters() {
  const auto words = target_.Registers(Current());
  if (!words) return kErrorReply;
  std::string hex;
  // The registers go out in gdb's numbering, which requires PlaceOf to know each number below
  // RegisterCount.
  for (unsigned n = 0; n < RegisterCount(target_.Kind()); ++n) hex += EncodeRegister(*PlaceOf(target_.Kind(), n), *words);
  return hex;
}

std::string GdbProtocol::WriteRegisters(const std::vector<std::uint8_t>& bytes) {
  // The first pass only finds each register's offset and the total size, so that data of the wrong
  // length is refused before any register changes. Places of 1, 1 and 3 words start at 0, 4 and 8
  // and need 20 bytes.
  std::size_t at = 0;
  std::vector<std::pair<RegisterPlace, std::size_t>> places;
  for (unsigned n = 0; n < RegisterCount(target_.Kind()); ++n) {
    const RegisterPlace place = *PlaceOf(target_.Kind(), n);
    places.emplace_back(place, at);
    at += 4 * std::size_t{place.words};
  }
  if (bytes.size() != at) return kErrorReply;
  for (const auto& [place, offset] : places) {
    // A fixed register still takes up its bytes in the data, but has nothing behind it to write.
    if (place.fixed) continue;
    // A register the core cannot change (VX r0) keeps its value.
    for (unsigned i = 0; i < place.words; ++i) {
      target_.WriteRegister(Current(), place.word + i, WordAt(bytes.data() + offset + 4 * i));
    }
  }
  return kOkReply;
}

std::string GdbProtocol::ReadRegister(unsigned number) {
  const auto place = PlaceOf(target_.Kind(), number);
  const auto words = target_.Registers(Current());
  if (!place || !words) return kErrorReply;
  return EncodeRegister(*place, *words);
}

std::string GdbProtocol::WriteRegister(unsigned number, const std::vector<std::uint8_t>& bytes) {
  const auto place = PlaceOf(target_.Kind(), number);
  if (!place || bytes.size() != std::size_t{place->words} * 4) return kErrorReply;
  // Writing a fixed register is accepted and has no effect, as in WriteRegisters.
  if (place->fixed) return kOkReply;
  for (unsigned i = 0; i < place->words; ++i) {
    if (!target_.WriteRegister(Current(), place->word + i, WordAt(bytes.data() + 4 * i))) return kErrorReply;
  }
  return kOkReply;
}

std::string GdbProtocol::ReadMemory(std::uint32_t address, std::uint32_t length) {
  // Two hex digits go out per byte, so the length is cut to 0x2000 - 8 = 8184 bytes, or 16368
  // digits, which stays below kMaxPacket. gdb accepts a reply shorter than it asked for.
  length = std::min<std::uint32_t>(length, kMaxPacket / 2 - 8);
  if (length == 0) return "";
  const std::vector<std::uint8_t> bytes = target_.ReadMemory(Current(), address, length);
  // Zero-length reads have returned already, so an empty result here means that the read failed.
  if (bytes.empty()) return kErrorReply;
  return ToHex(bytes.data(), bytes.size());
}

}  // namespace tk::sim::debug
