// The requests of gdb's remote protocol on one connection, answered for the
// board: each packet's payload in, the packets to send back and what the
// connection does next (wait for a stop, or end) out. It never throws on
// what it is sent: a malformed request is answered "E01".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "debug/board_debugger.h"

namespace tk::sim::debug {

// The largest payload the stub takes and sends.
inline constexpr std::size_t kMaxPacket = 0x4000;

class GdbProtocol {
 public:
  explicit GdbProtocol(BoardDebugger& board) : board_(board) {}

  struct Answer {
    std::vector<std::string> replies;  // payloads, in order
    enum class Then : std::uint8_t { Reply, Resume, Close } then = Then::Reply;
    unsigned step = 0;   // Resume: the thread that runs one instruction, or 0
    bool others = true;  // Resume: the other threads run on
  };
  Answer Handle(std::string_view packet);

  // The stop reply of an event (the current thread follows it), and of an
  // interrupt of the running board.
  std::string StopReply(const StopEvent& event);
  std::string InterruptReply();
  bool NoAck() const { return noAck_; }
  // The stop '?' tells, until the next one.
  void Stopped(const StopEvent& event) { last_ = event; }

 private:
  Answer Query(std::string_view packet);
  Answer Resume(std::string_view packet);
  Answer Point(std::string_view packet, bool insert);
  Answer Monitor(const std::string& command);
  std::string ReadMemory(std::string_view arguments);
  std::string WriteMemory(std::string_view arguments, bool binary);
  std::string Registers();
  std::string WriteRegisters(std::string_view hex);
  std::string ReadRegister(std::string_view number);
  std::string WriteRegister(std::string_view assignment);
  std::string SelectThread(std::string_view packet);
  // A thread id of a packet: -1 all, 0 any, else the thread; nothing when malformed.
  static std::optional<long> ThreadId(std::string_view text);
  unsigned Current() const { return general_ != 0 ? general_ : board_.Threads().front(); }

  BoardDebugger& board_;
  unsigned general_ = 0;    // Hg: registers and memory
  unsigned continue_ = 0;   // Hc: what 's' steps
  bool noAck_ = false;
  std::optional<StopEvent> last_;  // what '?' tells
};

}  // namespace tk::sim::debug
