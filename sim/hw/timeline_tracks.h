// The board host's tracks on the run's timeline: per board a block of
// numbers, so that the tracks of one board sit together.
#pragma once

#include "trace/recorder.h"

namespace tk::sim::hw {

inline constexpr unsigned kDeviceRequestsTrack = 0;
inline constexpr unsigned kDmaTrack = 1;
inline constexpr unsigned kEdclTrack = 2;
inline constexpr unsigned kFirstCoreTrack = 10;

inline trace::Track BoardTrack(unsigned board, unsigned offset) { return 1000 * (board + 1) + offset; }

// Boards are made one after the other, each with one DMA engine and one
// firmware: the count of those made tells the board.
trace::Track NewDmaTrack();
trace::Track NewDeviceTrack();

}  // namespace tk::sim::hw
