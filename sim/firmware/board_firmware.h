// The firmware of one simulated board: what the board does on its own over
// its bus memory. At power-on it publishes its version and serial number in
// the central ExchangeBlock and sets the ready word. A thread of its own then
// watches the reset register: a 2 written there (by the host through the
// aperture or by DMA, by the debug link or by a core) resets the board, which
// clears the ready word, stops the board's cores through the reset hook,
// clears the status words of the ExchangeBlocks and, after the configured
// delay, sets the ready word again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "firmware/firmware_config.h"
#include "hw/bus_memory.h"
#include "hw/timeline_tracks.h"
#include "hw/window_decoder.h"

namespace tk::sim::firmware {

class BoardFirmware {
 public:
  BoardFirmware(hw::BusMemory& memory, const FirmwareConfig& config);
  ~BoardFirmware();  // Stop()
  BoardFirmware(const BoardFirmware&) = delete;
  BoardFirmware& operator=(const BoardFirmware&) = delete;

  // Claims the reset register, so that every path that writes it is seen at once.
  void Attach(hw::WindowDecoder& decoder);
  // Called on the resetting thread, after the ready word was cleared and
  // before the status words are: the on-board monitor stops the cores there.
  void SetResetHook(std::function<void()> hook);

  // Publishes version and serial number, sets the ready word (unless the
  // fault switch says never) and starts the firmware thread.
  void PowerOn();
  // Ends the firmware thread; the bus memory stays as it is.
  void Stop();
  // A hint that the host just wrote the word at `address`: the firmware
  // looks at once instead of at its next poll. Runs the reset's first half
  // (the ready word cleared) before returning, so a host that writes the
  // reset register and then reads the ready word never sees the old value.
  void HostWrote(std::uint32_t address);

  std::uint32_t ResetsSeen() const;
  // True from a reset request until the reset delay has passed and the ready
  // word is back (only the delay when the ready word is never set): the
  // board's units do not answer meanwhile.
  bool Resetting() const;

 private:
  void Run();
  // Consumes a reset request if one is there; called with lock_ held. True
  // when a reset began: the caller then runs FinishReset() without the lock.
  bool CheckResetRegister();
  void BeginReset();
  void FinishReset();
  void Publish();

  hw::BusMemory& memory_;
  const FirmwareConfig config_;
  std::function<void()> resetHook_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool running_ = false;
  std::uint32_t resets_ = 0;
  const trace::Track track_ = hw::NewDeviceTrack();  // the board's requests on the run's timeline
  // When the ready word is due after a reset; empty when none is pending.
  std::optional<std::chrono::steady_clock::time_point> readyAt_;
  // When the last reset is over.
  std::chrono::steady_clock::time_point resetEndsAt_{};
  std::thread thread_;
};

}  // namespace tk::sim::firmware
