// The board's DMA engine. A write of 1 or 3 to the DMA control register starts
// a piece: the engine follows the descriptor chain from the descriptor address
// register, moves each descriptor's bytes between the host run it names and
// bus memory, writes the completion word of the last descriptor and the status
// registers, and signals the interrupt logic.
//
// The piece runs to its end while the store to the control register reaches
// the board, on the thread whose barrier delivered that store: handing it to a
// thread of its own would cost a wake-up and a trip of every byte between two
// processors' caches. The host still learns of the end only through the
// interrupt, whose service routine runs on the interrupt thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "hw/bus_memory.h"
#include "hw/board_bus.h"
#include "hw/fault_switches.h"
#include "hw/interrupt_logic.h"
#include "hw/register_file.h"
#include "hw/timeline_tracks.h"
#include "tk_kernel/hardware.h"

namespace tk::sim::hw {

class DmaEngine {
 public:
  DmaEngine(RegisterFile& registers, BoardBus& bus, InterruptLogic& interrupts,
            FaultSwitches& faults);
  DmaEngine(const DmaEngine&) = delete;
  DmaEngine& operator=(const DmaEngine&) = delete;

  void Connect(kernel::HostMemoryPort* host);
  std::uint32_t PiecesRun() const;

  // Fault switch for tests: while held, a piece's end is not signalled but
  // kept; letting go signals a kept end at once. A transfer stays in flight
  // for as long as the test wants.
  void HoldSignals(bool hold);

 private:
  void RunPiece(std::uint32_t command);
  std::uint32_t MoveDescriptor(std::uint32_t descriptor, bool toHost);

  RegisterFile& registers_;
  BoardBus& bus_;
  InterruptLogic& interrupts_;
  FaultSwitches& faults_;
  std::atomic<std::uint32_t> piecesRun_{0};
  const trace::Track track_ = NewDmaTrack();  // the board's DMA track on the run's timeline
  std::mutex hostLock_;
  kernel::HostMemoryPort* host_ = nullptr;
  std::mutex holdLock_;
  bool holding_ = false;
  bool signalKept_ = false;
};

}  // namespace tk::sim::hw
