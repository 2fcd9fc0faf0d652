// An ARM core of the board (the central core or a cluster's ARM core): real
// ARMv7-A machine code executed by a Unicorn engine whose memory map is the
// core's own view of the board, backed by the bus memory itself (no copies).
//
// Every Prepare() opens a fresh engine, so no translated code outlives a load:
// a second program on the same core always runs its own code. A slice runs
// until the program ends, faults or is interrupted: translated blocks chain
// into each other at full speed, with no hook between them. Interrupt() stops
// the engine from another thread; it is only used to end a program for good
// (a reset), since an engine stopped in mid-block would repeat instructions on
// resuming. A `wfi` ends the program (the start code parks there when done).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "cores/core_id.h"
#include "cores/core_model.h"
#include "cores/core_view.h"
#include "cores/device_port.h"
#include "hw/bus_memory.h"

struct uc_struct;

namespace tk::sim::cores {

class ArmCore final : public CoreModel {
 public:
  // The core with its own view of the board.
  ArmCore(CoreId id, CoreView view, hw::BusMemory& memory, DevicePort& devices);
  // The same with the plain view of the core (no claimed words).
  ArmCore(CoreId id, hw::BusMemory& memory, DevicePort& devices);
  ~ArmCore() override;
  ArmCore(const ArmCore&) = delete;
  ArmCore& operator=(const ArmCore&) = delete;

  void Prepare(std::uint32_t entry) override;
  SliceResult RunSlice(std::uint64_t budget) override;
  void Interrupt() override;

  // What a program reads from MPIDR: bits 15:8 are the cluster + 1 (0 for the
  // central core).
  static std::uint32_t MultiprocessorId(CoreId id);

 private:
  struct DeviceWindow {
    ArmCore* core;
    std::uint32_t bus;
  };
  // Why the last emulation call returned, as the hooks saw it.
  struct StopReason {
    bool unmapped = false;     // an access outside the map
    int accessType = 0;        // uc_mem_type of that access
    std::uint32_t address = 0;
    std::uint32_t pc = 0;
    bool exception = false;    // an exception the core model does not serve
    std::uint32_t exceptionNumber = 0;
  };

  void Close();
  void MapView();
  SliceResult Fault(int error);

  static bool OnUnmapped(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value, void* self);
  static void OnException(uc_struct* uc, std::uint32_t number, void* self);
  static std::uint64_t OnDeviceRead(uc_struct* uc, std::uint64_t offset, unsigned size, void* window);
  static void OnDeviceWrite(uc_struct* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* window);

  const CoreId id_;
  hw::BusMemory& memory_;
  DevicePort& devices_;
  const CoreView view_;
  std::vector<std::unique_ptr<DeviceWindow>> windows_;
  uc_struct* engine_ = nullptr;
  std::uint32_t pc_ = 0;
  bool thumb_ = false;
  StopReason reason_;
  std::atomic<bool> interrupted_{false};
};

}  // namespace tk::sim::cores
