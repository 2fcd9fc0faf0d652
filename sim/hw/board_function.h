// The TK409.12's PCI function as the host sees it: the register region and
// the aperture, the configuration space, the DMA engine and the interrupt
// logic, all over one bus memory that the rest of the board shares.
//
// Further board parts (reset and start registers, the monitor, the cores, the
// debug link) attach through Bus(), Decoder() and Registers(): they claim
// their words and install register hooks before the function is plugged in,
// and write board memory through the bus.
#pragma once

#include <atomic>
#include <memory>

#include "hw/access_log.h"
#include "hw/board_bus.h"
#include "hw/board_registers.h"
#include "hw/bus_memory.h"
#include "hw/config_space.h"
#include "hw/dma_engine.h"
#include "hw/fault_switches.h"
#include "hw/interrupt_logic.h"
#include "hw/register_file.h"
#include "hw/window_decoder.h"
#include "tk_kernel/hardware.h"

namespace tk::sim::hw {

class BoardFunction final : public kernel::PciFunctionModel {
 public:
  explicit BoardFunction(std::shared_ptr<BusMemory> memory = std::make_shared<BusMemory>());
  ~BoardFunction() override;

  std::uint64_t RegionLength(unsigned region) const override;
  std::uint32_t ReadRegion32(unsigned region, std::uint64_t offset) override;
  void WriteRegion32(unsigned region, std::uint64_t offset, std::uint32_t value) override;
  std::uint32_t ReadConfig(void* buffer, std::uint32_t offset, std::uint32_t length) override;
  void Connect(kernel::InterruptLine* line, kernel::HostMemoryPort* host) override;

  BusMemory& Memory() { return *memory_; }
  std::shared_ptr<BusMemory> SharedMemory() { return memory_; }
  RegisterFile& Registers() { return registers_; }
  FaultSwitches& Faults() { return faults_; }
  AccessLog& Log() { return log_; }
  InterruptLogic& Interrupts() { return interrupts_; }
  // Words with side effects; claimed while the board is built, then frozen.
  WindowDecoder& Decoder() { return decoder_; }
  // Board memory with the decoder: every write from outside a core.
  BoardBus& Bus() { return bus_; }
  DmaEngine& Engine() { return engine_; }
  // Accesses outside a region or not word-aligned, which the board ignores.
  std::uint64_t GuestErrors() const { return guestErrors_; }

 private:
  bool Decodes(unsigned region, std::uint64_t offset);

  std::shared_ptr<BusMemory> memory_;
  RegisterFile registers_;
  ConfigSpace config_;
  FaultSwitches faults_;
  WindowDecoder decoder_;
  BoardBus bus_;
  AccessLog log_;
  InterruptLogic interrupts_;
  DmaEngine engine_;
  std::atomic<std::uint64_t> guestErrors_{0};
};

}  // namespace tk::sim::hw
