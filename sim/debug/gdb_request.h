// gdb's requests as typed values: each packet's payload is parsed once,
// into what it asks and its arguments, so that answering a request never
// looks at its text again. A payload that names a known request but is
// malformed parses as Malformed; one the server does not know as Unknown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tk::sim::debug {

// One action of a vCont (or of c, s, C, S): on a thread (-1: every thread
// no earlier action named; 0: any).
struct ResumeAction {
  enum class Verb : std::uint8_t { Continue, Step, Stop } verb = Verb::Continue;
  long thread = -1;
  friend bool operator==(const ResumeAction&, const ResumeAction&) = default;
};

struct GdbRequest {
  enum class Kind : std::uint8_t {
    Unknown,          // answered with an empty packet
    Malformed,        // answered "E01"
    StopReason,       // ?
    ReadRegisters,    // g
    WriteRegisters,   // G bytes
    ReadRegister,     // p number
    WriteRegister,    // P number=bytes
    ReadMemory,       // m address,length
    WriteMemory,      // M address,length:hex / X address,length:binary
    SelectThread,     // H op thread (op 'g' or 'c')
    ThreadAlive,      // T thread
    Resume,           // c, s, C, S, vCont;...
    ResumeActions,    // vCont?
    InsertPoint,      // Z type,address,kind
    RemovePoint,      // z type,address,kind
    Detach,           // D
    Kill,             // k, vKill
    ExtendedMode,     // !
    Supported,        // qSupported
    NoAckMode,        // QStartNoAckMode
    ReadFeatures,     // qXfer:features:read:annex:offset,length
    ReadThreads,      // qXfer:threads:read::offset,length
    FirstThreads,     // qfThreadInfo
    MoreThreads,      // qsThreadInfo
    ThreadExtraInfo,  // qThreadExtraInfo,thread
    CurrentThread,    // qC
    Attached,         // qAttached
    Symbol,           // qSymbol...
    Monitor,          // qRcmd,hex
    NonStop,          // QNonStop:0/1
  } kind = Kind::Unknown;

  std::uint32_t address = 0;          // memory, points
  std::uint32_t length = 0;           // memory, points (the kind), qXfer
  std::uint64_t offset = 0;           // qXfer
  unsigned number = 0;                // a register; a point's type; NonStop's flag
  long thread = 0;                    // H, T, qThreadExtraInfo
  char op = 0;                        // H's 'g' or 'c'
  std::vector<std::uint8_t> bytes;    // G, P, M, X
  std::vector<ResumeAction> actions;  // Resume
  std::string text;                   // qXfer's annex, qRcmd's command
};

GdbRequest ParseRequest(std::string_view payload);

}  // namespace tk::sim::debug
