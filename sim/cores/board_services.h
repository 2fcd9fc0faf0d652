// What a program asks of the board beyond executing: to finish with a value,
// to meet the host at the barrier, and to hand the host a remote call. A core
// model decodes the instruction that asks and calls these; the board (its
// on-board monitor) knows the exchange blocks and the ring behind them.
#pragma once

#include <cstdint>

#include "cores/core_id.h"

namespace tk::sim::cores {

// The words of the program's own memory, as the core names them. False after
// the core has recorded a fault for the access.
class CoreWords {
 public:
  virtual ~CoreWords() = default;
  virtual bool Load(std::uint32_t address, std::uint32_t& value) = 0;
  virtual bool Store(std::uint32_t address, std::uint32_t value) = 0;
  // Records a fault of the program concerning `address`.
  virtual void Fault(std::uint32_t address, const char* cause) = 0;
};

// A remote call: the program's status block and ring, the request to post
// and where its reply goes (addresses of the core).
struct RemoteCall {
  std::uint32_t status = 0;
  std::uint32_t ring = 0;
  std::uint32_t request = 0;
  std::uint32_t reply_to = 0;
};

// How far a service got: done (the program goes on), waiting (for room in
// the ring or for the host; ask again later), or failed (a fault recorded).
enum class ServiceStep { Done, Waiting, Failed };

class BoardServices {
 public:
  virtual ~BoardServices() = default;
  // Stores the program's result, then marks its exchange block finished.
  virtual void Finish(CoreId core, std::uint32_t result) = 0;
  // Offers the board's three barrier words to the host.
  virtual void OfferBarrier(CoreId core, const std::uint32_t words[3]) = 0;
  // Once the host has offered its three words: takes them into `words` and
  // returns true; false while the host has not.
  virtual bool TakeBarrier(CoreId core, std::uint32_t words[3]) = 0;
  // Posts the call in the program's ring and, for a service with a reply,
  // waits for the host and copies the reply. `awaiting_reply` carries the
  // call's progress between the steps of one call: false at its start.
  virtual ServiceStep PostRemoteCall(CoreWords& words, const RemoteCall& call, bool& awaiting_reply) = 0;
};

}  // namespace tk::sim::cores
