// The board services over the cores' exchange blocks and their programs'
// remote-call rings: the board side of the words the host's library and
// service read and write.
#pragma once

#include "cores/board_services.h"
#include "hw/bus_memory.h"

namespace tk::sim::monitor {

class ExchangeServices final : public cores::BoardServices {
 public:
  explicit ExchangeServices(hw::BusMemory& memory) : memory_(memory) {}

  void Finish(cores::CoreId core, std::uint32_t result) override;
  void OfferBarrier(cores::CoreId core, const std::uint32_t words[3]) override;
  bool TakeBarrier(cores::CoreId core, std::uint32_t words[3]) override;
  cores::ServiceStep PostRemoteCall(cores::CoreWords& words, const cores::RemoteCall& call,
                                    bool& awaiting_reply) override;

 private:
  hw::BusMemory& memory_;
};

}  // namespace tk::sim::monitor
