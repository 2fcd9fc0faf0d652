// Process-wide settings of the load library: the channel choice made by
// PL_SetChannelEDCL and the barrier time-out set by PL_SetTimeout.
#pragma once

#include <atomic>
#include <cstdint>

namespace tk {

constexpr uint16_t kEdclHostPort = 34944;   // 0x8880
constexpr uint16_t kEdclBoardPort = 34999;  // 0x88B7

struct EdclSettings {
  uint8_t edcl = 0;  // 1: boards opened from now on use the EDCL channel
  uint8_t host_mac[6] = {};
  uint8_t board_mac[6] = {};
  uint16_t host_port;   // network byte order
  uint16_t board_port;  // network byte order
};

// Not guarded: callers choose the channel before opening any board.
EdclSettings& GetEdclSettings();

// Barrier time-out in milliseconds, 0 = no limit.
extern std::atomic<uint32_t> g_sync_timeout;

}  // namespace tk
