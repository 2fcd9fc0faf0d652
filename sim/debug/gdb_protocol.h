// The requests of gdb's remote protocol on one connection, answered for a
// debug target: each packet's payload is parsed into a typed request, and
// its answer is the packets to send back and what the connection does next
// (wait for a stop, or end). It never throws on what it is sent: a
// malformed request is answered "E01".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "debug/debug_target.h"
#include "debug/gdb_request.h"

namespace tk::sim::debug {

// The largest payload the stub takes and sends.
inline constexpr std::size_t kMaxPacket = 0x4000;

class GdbProtocol {
 public:
  explicit GdbProtocol(DebugTarget& target) : target_(target) {}

  struct Answer {
    std::vector<std::string> replies;  // payloads, in order
    enum class Then : std::uint8_t { Reply, Resume, Close } then = Then::Reply;
    ResumeRequest resume;  // Resume: which threads go on, and how
  };
  Answer Handle(std::string_view packet) { return Dispatch(ParseRequest(packet)); }

  // The stop reply of an event (the current thread follows it), and of an
  // interrupt of the running board.
  std::string StopReply(const StopEvent& event);
  std::string InterruptReply();
  bool NoAck() const { return noAck_; }
  // The stop '?' tells, until the next one.
  void Stopped(const StopEvent& event) { last_ = event; }

 private:
  Answer Dispatch(const GdbRequest& request);
  std::string Reply(const GdbRequest& request);
  Answer Resume(const GdbRequest& request);
  Answer Point(const GdbRequest& request);
  Answer Monitor(const std::string& command);
  std::string ReadRegisters();
  std::string WriteRegisters(const std::vector<std::uint8_t>& bytes);
  std::string ReadRegister(unsigned number);
  std::string WriteRegister(unsigned number, const std::vector<std::uint8_t>& bytes);
  std::string ReadMemory(std::uint32_t address, std::uint32_t length);
  std::string SelectThread(char op, long thread);
  std::string StopReason();
  bool Known(long thread) const { return thread > 0 && target_.HasThread(static_cast<unsigned>(thread)); }
  unsigned Current() const { return general_ != 0 ? general_ : target_.Threads().front(); }

  DebugTarget& target_;
  unsigned general_ = 0;    // Hg: registers and memory
  unsigned continue_ = 0;   // Hc: what 's' steps
  bool noAck_ = false;
  std::optional<StopEvent> last_;  // what '?' tells
};

}  // namespace tk::sim::debug
