// An ARM core of the board (the central core or a cluster's ARM core): real
// ARMv7-A machine code run by a dynamic recompiler whose memory map is the
// core's own view of the board. The view's memory is the bus memory itself,
// reached through the engine's page table (no copies); register windows and
// the pages of claimed words go through the DevicePort, and an access outside
// the view stops the core with the faulting instruction's exact pc.
//
// One engine per core for the core's whole life (making one costs tens of
// milliseconds): Prepare() drops all translated code, so a new program never
// runs what an earlier one left. LDREX/STREX are atomic across the ARM cores
// that share one ArmExclusives. A slice runs until the program ends (`wfi`),
// waits (`wfe`: the core's thread sleeps for a short while that grows as the
// wait goes on), faults, or is interrupted from another thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "cores/arm_exclusives.h"
#include "cores/core_id.h"
#include "cores/core_model.h"
#include "cores/core_view.h"
#include "cores/device_port.h"
#include "hw/bus_memory.h"

namespace tk::sim::cores {

class ArmCore final : public CoreModel {
 public:
  // The core with its own view of the board, sharing `exclusives` with the
  // other ARM cores of its board (null: a monitor of its own).
  ArmCore(CoreId id, CoreView view, hw::BusMemory& memory, DevicePort& devices, ArmExclusives* exclusives = nullptr);
  // The same with the plain view of the core (no claimed words).
  ArmCore(CoreId id, hw::BusMemory& memory, DevicePort& devices, ArmExclusives* exclusives = nullptr);
  ~ArmCore() override;
  ArmCore(const ArmCore&) = delete;
  ArmCore& operator=(const ArmCore&) = delete;

  void Prepare(std::uint32_t entry) override;
  SliceResult RunSlice(std::uint64_t budget) override;
  void Interrupt() override;
  void Guard(std::uint32_t stackLimit, bool nullGuard) override;
  void AskPc() override;
  std::uint64_t PublishedPc() const override;
  SliceResult Step() override;
  CoreDebug* Debug() override;

  // What a program reads from MPIDR: bits 15:8 are the cluster + 1 (0 for the
  // central core).
  static std::uint32_t MultiprocessorId(CoreId id);

  // How long the core's thread sleeps on a `wfe`: the first pause, and the
  // longest that a wait in which nothing happens grows to.
  static constexpr std::chrono::microseconds kFirstWaitPause{20};
  static constexpr std::chrono::microseconds kLongestWaitPause{2000};

 private:
  class Engine;
  std::unique_ptr<ArmExclusives> ownExclusives_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace tk::sim::cores
