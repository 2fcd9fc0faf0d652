// The on-board monitor: what the board does for the host besides its firmware.
// It owns the 21 cores and answers the words written to run them (the start
// words of tk40912/board_map.h), whoever writes them, host or core:
//   - the central start command starts the central ARM core at its start
//     address;
//   - 1 in a cluster's ARM start register starts its ARM core at address 0;
//   - bit k in a cluster's VX start register starts VX core k at word 0;
//   - 1 in the init code's start word (debug link) stops the cores, and
//     every status word reads 0 again.
// A taken request is cleared. A start of a core that is still running is
// refused and reported; the program that runs goes on. A board reset stops
// every core (except one that wrote the reset itself) and waits until they
// have parked; the firmware then clears the status words. A write through
// the bus ends the pause of every waiting core at once.
//
// A core that stops on a fault gets a fault record in its block, cleared
// again when a program starts there. Each start writes a number new in the
// board's life into the block's run id word. The monitor also answers where
// a core is (the block's where record) and arms a program's guards when its
// start code writes its stack limit (tk40912/board_map.h).
//
// The program itself writes `result` and then bit 1 of `status` (the ARM
// start code, or the VX finish instruction through the board services), and
// meets the host at a barrier.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cores/arm_exclusives.h"
#include "cores/core_id.h"
#include "cores/core_view.h"
#include "cores/device_port.h"
#include "hw/board_bus.h"
#include "hw/window_decoder.h"
#include "monitor/core.h"
#include "monitor/exchange_services.h"

namespace tk::sim::monitor {

// How the board's own init code image begins.
inline constexpr const char* kInitCodeHeader = "TK40912 init code ";

class Monitor final : private cores::DevicePort, private hw::BusListener {
 public:
  // One line for the board host to print: a core faulted, a start was refused.
  using Notes = std::function<void(const std::string& line)>;
  using ModelFactory = Core::ModelFactory;

  // Claims the monitor's words in `decoder` (before it is frozen; `bus`
  // tells the same decoder). The default factory makes an ARM model for ARM
  // cores and a VX model for VX cores, each with a view of the board in
  // which every claimed word is a register word.
  Monitor(hw::BoardBus& bus, hw::WindowDecoder& decoder, Notes notes, ModelFactory factory = {});
  ~Monitor();  // stops every core
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Stops every core (except the caller's own) and waits until they have parked.
  void StopAll();

  // Has every ARM core build its engine on its own thread now, in the
  // background, so that the first program on it starts at once.
  void BuildArmModels();

  Core& CoreOf(cores::CoreId id);
  // Cores by their exchange blocks' order: the central core, then cluster by
  // cluster its ARM core and its VX cores.
  Core& CoreAt(unsigned index) { return *cores_[index]; }
  static cores::CoreId IdAt(unsigned index);
  static unsigned IndexOf(cores::CoreId id);
  // Attaches a debugger to every core (null: detaches it).
  void AttachDebugger(CoreDebugger* debugger);
  // The view of the board a core has, for a debugger's accesses.
  cores::CoreView ViewOf(cores::CoreId id) const;
  hw::BoardBus& Bus() { return bus_; }
  // What the init code's start does: stops every core and clears the status
  // words and fault records.
  void ResetCores();
  // The number of a fault's cause (TK_FAULT_...), also of one told only in words.
  static std::uint32_t CauseOf(const cores::CoreFault& fault);
  // Whether a program's first bytes are guarded once its main runs (on by default).
  void SetNullGuard(bool on) { nullGuard_.store(on, std::memory_order_relaxed); }

  // What the cores use for their register-window accesses.
  cores::DevicePort& Devices() { return *this; }

  static constexpr unsigned kCoreCount = TK_CORE_COUNT;

 private:
  std::uint32_t ReadDevice(std::uint32_t bus_address) override;
  void WriteDevice(std::uint32_t bus_address, std::uint32_t value) override;
  void SendEvent() override { BusWritten(); }
  // Whatever the host wrote may be what a waiting core waits for.
  void BusWritten() override;

  void CentralStart(std::uint32_t word);
  void ArmStart(int cluster);
  void VxStart(int cluster);
  void InitCodeStart();
  void StartCore(cores::CoreId id, std::uint32_t entry);
  void GuardProgram(unsigned index);
  void AskWhere(std::uint32_t word);
  // The fault record of the core's block (tk40912/board_map.h).
  void WriteFaultRecord(cores::CoreId id, const cores::CoreFault& fault);
  void ClearFaultRecord(std::uint32_t block);
  std::unique_ptr<cores::CoreModel> MakeModel(cores::CoreId id);

  hw::BoardBus& bus_;
  hw::BusMemory& memory_;
  hw::WindowDecoder& decoder_;
  // What the cores' programs ask of the board.
  ExchangeServices services_;
  // What makes the ARM cores' exclusive accesses atomic across them.
  cores::ArmExclusives exclusives_;
  const Notes notes_;
  const ModelFactory factory_;
  std::array<std::unique_ptr<Core>, kCoreCount> cores_;
  std::atomic<bool> nullGuard_{true};
  std::atomic<std::uint32_t> lastRunId_{0};
};

}  // namespace tk::sim::monitor
