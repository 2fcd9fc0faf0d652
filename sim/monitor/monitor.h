// The on-board monitor: what the board does for the host besides its firmware.
// It owns the 21 cores and answers the words the host writes to run them:
//   - central start: `start_command` (0x60060010) = 3 starts the central ARM
//     core at `start_address` (0x60060014);
//   - 1 at 0x600C6018 + 0x1000·c starts cluster c's ARM core at its address 0;
//   - bit k at 0x800CA018 + 0x20000000·c starts VX core k of cluster c at word 0;
//   - 1 at 0x00030000 starts the init code (debug link): the cores stop and
//     every status word reads 0 again.
// A taken request is cleared. A start of a core that is still running is
// refused and reported; the program that runs goes on. A board reset stops
// every core (except one that wrote the reset itself) and waits until they
// have parked; the firmware then clears the status words.
//
// The program itself writes `result` and then bit 1 of `status` (the ARM
// start code, or the VX finish instruction), and meets the host at a barrier.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cores/core_id.h"
#include "cores/device_port.h"
#include "hw/bus_memory.h"
#include "hw/window_decoder.h"
#include "monitor/core.h"

namespace tk::sim::monitor {

inline constexpr std::uint32_t kCentralStartCommand = 0x60060010;
inline constexpr std::uint32_t kCentralStartAddress = 0x60060014;
inline constexpr std::uint32_t kStartCentralCore = 3;
inline constexpr std::uint32_t kArmStartRegister = 0x600C6018;  // + 0x1000 per cluster
inline constexpr std::uint32_t kVxStartRegister = 0x800CA018;   // + 0x20000000 per cluster
inline constexpr std::uint32_t kInitCodeStartWord = 0x00030000;
inline constexpr std::uint32_t kInitCodeImage = 0x00000000;
// How the board's own init code image begins.
inline constexpr const char* kInitCodeHeader = "TK40912 init code ";

class Monitor final : private cores::DevicePort {
 public:
  // One line for the board host to print: a core faulted, a start was refused.
  using Notes = std::function<void(const std::string& line)>;
  using ModelFactory = Core::ModelFactory;

  // Claims the monitor's words in `decoder` (before it is frozen). The default
  // factory makes an ARM model for ARM cores and a VX model for VX cores.
  Monitor(hw::BusMemory& memory, hw::WindowDecoder& decoder, Notes notes, ModelFactory factory = {});
  ~Monitor();  // stops every core
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Stops every core (except the caller's own) and waits until they have parked.
  void StopAll();

  Core& CoreOf(cores::CoreId id);
  // What the cores use for their register-window accesses.
  cores::DevicePort& Devices() { return *this; }

  static constexpr unsigned kCoreCount = 1 + cores::kClusters * (1 + cores::kVxCoresPerCluster);

 private:
  std::uint32_t ReadDevice(std::uint32_t bus_address) override;
  void WriteDevice(std::uint32_t bus_address, std::uint32_t value) override;

  void CentralStart(std::uint32_t word);
  void ArmStart(int cluster);
  void VxStart(int cluster);
  void InitCodeStart();
  void StartCore(cores::CoreId id, std::uint32_t entry);
  std::unique_ptr<cores::CoreModel> MakeModel(cores::CoreId id);

  hw::BusMemory& memory_;
  hw::WindowDecoder& decoder_;
  const Notes notes_;
  const ModelFactory factory_;
  std::array<std::unique_ptr<Core>, kCoreCount> cores_;
};

}  // namespace tk::sim::monitor
