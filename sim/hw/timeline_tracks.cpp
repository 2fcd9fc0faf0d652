/*
 * Hands out named timeline tracks, taking the board number from how many of that kind were made
 * before.
 */
#include "hw/timeline_tracks.h"

#include <atomic>
#include <string>

namespace tk::sim::hw {
namespace {

trace::Track NewTrack(std::atomic<unsigned>& made, unsigned offset, const char* what) {
  const unsigned board = made.fetch_add(1);
  const trace::Track track = BoardTrack(board, offset);
  trace::NameTrack(track, "board " + std::to_string(board) + " " + what);
  return track;
}

// Counted apart, so one board's engine and firmware get the same number; the second engine gets
// track 2001.
std::atomic<unsigned> gDmaEngines{0};
std::atomic<unsigned> gFirmwares{0};

}  // namespace

trace::Track NewDmaTrack() { return NewTrack(gDmaEngines, kDmaTrack, "DMA"); }
trace::Track NewDeviceTrack() { return NewTrack(gFirmwares, kDeviceRequestsTrack, "device requests"); }

}  // namespace tk::sim::hw
