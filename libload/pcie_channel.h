// The PCIe channel of a board: the driver's device, opened as a file, and
// the machine-wide DeviceMutex that brackets every device transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "board_channel.h"
#include "platform/device_file.h"
#include "platform/named_mutex.h"

namespace tk {

class PcieChannel : public BoardChannel {
 public:
  // Opens the numbered device and the mutex; null on failure.
  static std::unique_ptr<PcieChannel> Open(uint32_t board_number);

  int ReadWord(uint32_t address, uint32_t& value) override;
  int WriteWord(uint32_t address, uint32_t value) override;
  int ReadBlock(uint32_t address, void* buffer, uint32_t bytes) override;
  int WriteBlock(uint32_t address, const void* buffer, uint32_t bytes) override;
  bool WritesFromFiles() const override { return true; }
  int WriteBlockFromFile(uint32_t address, int descriptor, uint64_t position, uint32_t bytes) override;
  int InOneTransaction(const std::function<int()>& body) override;
  // Closes the device, has the board's device node restarted and opens the
  // device again.
  int Restart() override;

 private:
  PcieChannel(uint32_t board_number, std::string path) : board_number_(board_number), path_(std::move(path)) {}

  bool PointAperture(uint32_t address);

  uint32_t board_number_;
  std::string path_;
  platform::DeviceFile device_;
  platform::NamedMutex mutex_;
};

}  // namespace tk
