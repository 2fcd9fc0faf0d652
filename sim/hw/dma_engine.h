// The board's DMA engine. A write of 1 or 3 to the DMA control register starts
// a piece: the engine, on a thread of its own, follows the descriptor chain
// from the descriptor address register, moves each descriptor's bytes between
// the host run it names and bus memory, writes the completion word of the last
// descriptor and the status registers, and signals the interrupt logic.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "hw/bus_memory.h"
#include "hw/fault_switches.h"
#include "hw/interrupt_logic.h"
#include "hw/register_file.h"
#include "tk_kernel/hardware.h"

namespace tk::sim::hw {

class DmaEngine {
 public:
  DmaEngine(RegisterFile& registers, BusMemory& memory, InterruptLogic& interrupts, FaultSwitches& faults);
  ~DmaEngine();
  DmaEngine(const DmaEngine&) = delete;
  DmaEngine& operator=(const DmaEngine&) = delete;

  void Connect(kernel::HostMemoryPort* host);
  std::uint32_t PiecesRun() const;

 private:
  void Start(std::uint32_t command);
  void Serve();
  void RunPiece(std::uint32_t command);
  std::uint32_t MoveDescriptor(std::uint32_t descriptor, bool toHost);

  RegisterFile& registers_;
  BusMemory& memory_;
  InterruptLogic& interrupts_;
  FaultSwitches& faults_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::uint32_t queuedCommands_[8] = {};
  unsigned queued_ = 0;
  std::atomic<unsigned> pending_{0};  // queued_, for polling without the lock
  std::atomic<bool> stopping_{false};
  bool stop_ = false;
  std::uint32_t piecesRun_ = 0;
  std::mutex hostLock_;
  kernel::HostMemoryPort* host_ = nullptr;
  std::thread thread_;
};

}  // namespace tk::sim::hw
