// Faults the board can be told to show, for tests. Each switch may be set at
// any time; the board reads it when the fault would happen.
#pragma once

#include <atomic>
#include <cstdint>

namespace tk::sim::hw {

struct FaultSwitches {
  // The DMA engine reports an error on the n-th piece it runs (counted from 1
  // since the board was built); 0 never.
  std::atomic<std::uint32_t> engineErrorOnPiece{0};
  // The interrupt acknowledge register never shows the board's answer.
  std::atomic<bool> acknowledgeNeverSet{false};
  // The interrupt flag word is never set when a piece ends.
  std::atomic<bool> interruptFlagNeverSet{false};
  // The engine runs pieces but never signals their end.
  std::atomic<bool> engineNeverSignals{false};
};

}  // namespace tk::sim::hw
