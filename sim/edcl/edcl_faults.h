// Fault switches of the debug link, for tests of the host side.
#pragma once

#include <chrono>
#include <cstdint>

namespace tk::sim::edcl {

struct EdclFaults {
  // Every N-th request (counted from 1, over all requests for the board while
  // it is not resetting) is lost on its way in: nothing is done, no reply.
  std::uint32_t dropEvery = 0;  // 0: never
  // Every N-th request is refused: a negative acknowledgement, nothing done.
  std::uint32_t refuseEvery = 0;  // 0: never
  // Each reply leaves this long after its request came in.
  std::chrono::milliseconds replyDelay{0};
};

}  // namespace tk::sim::edcl
