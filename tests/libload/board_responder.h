// The board's side of the EDCL link for tests: a thread that reads request
// frames from the board end of the veth pair with a raw packet socket and
// answers them like a board's debug unit (memory reads and writes, sequence
// numbers, negative acknowledgements), or as a test scripts it: refused,
// cut short, not at all, late, or after a decoy frame the reply filter must
// drop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "private_network.h"

namespace tk::test {

struct EdclRequest {
  uint32_t control = 0;
  uint32_t address = 0;
  size_t frame_length = 0;
  std::vector<uint8_t> frame;  // the whole frame as received

  uint32_t sequence() const { return control >> 18; }
  bool write() const { return (control & (1u << 17)) != 0; }
  uint32_t count() const { return (control >> 7) & 0x3FF; }
};

struct ScriptedReply {
  // kLate: held back and sent just before the reply to the next request,
  // as a reply that arrives after the host stopped waiting for it.
  enum Kind { kNormal, kRefuse, kShort, kNone, kDecoyFirst, kLate } kind = kNormal;
  size_t length = 0;  // kShort: the frame's length
};

class BoardResponder {
 public:
  BoardResponder();  // starts answering on the board end
  ~BoardResponder();
  BoardResponder(const BoardResponder&) = delete;
  BoardResponder& operator=(const BoardResponder&) = delete;

  // The sequence number the board expects next; a request with another
  // number is refused with a negative acknowledgement carrying it.
  void ExpectSequence(uint32_t sequence);
  // How the next requests are answered, in order; then normally again.
  void Script(std::vector<ScriptedReply> replies);

  std::vector<EdclRequest> requests();
  void ClearRequests();
  uint32_t Word(uint32_t address);
  void SetWord(uint32_t address, uint32_t value);
  std::vector<uint8_t> Bytes(uint32_t address, size_t count);

 private:
  void Serve();
  void Answer(const std::vector<uint8_t>& frame);
  void Send(const std::vector<uint8_t>& frame);
  std::vector<uint8_t> ReplyFrame(const EdclRequest& request, uint32_t control, size_t payload) const;

  int socket_ = -1;
  int interface_index_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  uint32_t expected_ = 0;
  std::deque<ScriptedReply> script_;
  std::vector<std::vector<uint8_t>> late_;  // kLate replies not yet sent
  std::vector<EdclRequest> requests_;
  std::map<uint32_t, uint8_t> memory_;
  std::thread thread_;
};

}  // namespace tk::test
