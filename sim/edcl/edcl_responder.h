// The board's debug unit: answers the read and write requests that reach the
// board's MAC address, over the board's bus memory.
//
// It keeps the sequence number it expects next. A request that carries it is
// carried out and acknowledged with the request's number, and the expected
// number advances (modulo 16384). A request with any other number gets a
// negative acknowledgement carrying the expected number and changes nothing;
// that is how a host synchronises. A request with a byte count above 456, or
// whose bytes would run past the 4 GiB bus space, is refused the same way.
//
// A board reset (from any side) starts the numbers again at 0; while the board
// is resetting the unit does not answer, nor does it answer the write that
// resets the board.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "edcl/edcl_faults.h"
#include "edcl/edcl_frame.h"
#include "firmware/board_firmware.h"
#include "hw/board_bus.h"

namespace tk::sim::edcl {

class EdclResponder {
 public:
  // Writes go through `bus`, which acts on a reset or a start written over the link.
  EdclResponder(hw::BoardBus& bus, firmware::BoardFirmware& firmware, const MacAddress& board,
                const EdclFaults& faults);

  // The reply to `frame` in `reply` (at least kMaxFrame bytes); its length, or
  // 0 when the frame gets no answer.
  std::size_t Handle(std::span<const std::uint8_t> frame, std::span<std::uint8_t> reply);

  std::uint32_t Expected() const { return expected_; }

 private:
  std::size_t Refuse(std::span<const std::uint8_t> frame, std::span<std::uint8_t> reply) const;
  hw::BoardBus& bus_;
  firmware::BoardFirmware& firmware_;
  const MacAddress board_;
  const EdclFaults faults_;
  std::uint32_t expected_ = 0;
  std::uint32_t resetsSeen_;
  std::uint64_t requests_ = 0;
  std::array<std::uint8_t, kMaxPayload> readBuffer_{};  // a read's bytes on their way to the reply
};

}  // namespace tk::sim::edcl
