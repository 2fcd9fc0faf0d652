// The EDCL channel of a board: a C_WinEDCL link and the machine-wide
// DeviceMutex that brackets every block transfer with all its frames. The
// link's exceptions stay inside: "WinEDCL: Fail to receive packet" becomes
// result 2 (the board did not answer), every other failure result 1.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "board_channel.h"
#include "platform/named_mutex.h"
#include "win_edcl.h"

namespace tk {

struct EdclEndpoints {
  uint8_t host_mac[6] = {};
  uint16_t host_port = 0;  // network byte order
  uint8_t board_mac[6] = {};
  uint16_t board_port = 0;  // network byte order
};

class EdclChannel : public BoardChannel {
 public:
  using SleepFunction = std::function<void(uint32_t milliseconds)>;

  // Pause between closing the link and opening it again after a reset.
  static constexpr uint32_t kReopenPauseMs = 1000;

  // Opens the link and DeviceMutex; null on failure. Only tests give a sleep
  // of their own, to shorten the pause of a reopening attempt.
  static std::unique_ptr<EdclChannel> Open(const EdclEndpoints& endpoints, SleepFunction sleep = {});

  int ReadWord(uint32_t address, uint32_t& value) override;
  int WriteWord(uint32_t address, uint32_t value) override;
  int ReadBlock(uint32_t address, void* buffer, uint32_t bytes) override;
  int WriteBlock(uint32_t address, const void* buffer, uint32_t bytes) override;
  int InOneTransaction(const std::function<int()>& body) override;
  // One reopening attempt after a board reset: closes the link, pauses
  // 1000 ms and opens it again (a new synchronisation), without DeviceMutex.
  // 0 open, 2 the board did not answer, 1 any other failure.
  int Restart() override;

 private:
  EdclChannel(const EdclEndpoints& endpoints, SleepFunction sleep);

  // Runs one link operation under DeviceMutex and maps its outcome to 0/1/2.
  int Transfer(const std::function<void()>& operation);
  // Opens the link; 0, or 2/1 as for a transfer.
  int OpenLink();

  EdclEndpoints endpoints_;
  SleepFunction sleep_;
  C_WinEDCL link_;
  platform::NamedMutex mutex_;
};

// 2 for the link's "no answer" failure, 1 for every other one.
int EdclFailureResult(const char* message);

}  // namespace tk
