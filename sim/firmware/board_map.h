// Board bus addresses that the firmware owns: the reset register, the ready
// word and the ExchangeBlocks of the cores.
#pragma once

#include <cstdint>

namespace tk::sim::firmware {

inline constexpr std::uint32_t kResetRegister = 0x000CA014;
inline constexpr std::uint32_t kResetRequest = 2;
inline constexpr std::uint32_t kReadyWord = 0x00000110;
inline constexpr std::uint32_t kReadyPattern = 0xA5A5A5A5;

// ExchangeBlocks: the central ARM core's, then per cluster one for its ARM
// core followed by one per VX core.
inline constexpr std::uint32_t kCentralExchangeBlock = 0x60060000;
inline constexpr std::uint32_t kClusterExchangeBase = 0x60060080;
inline constexpr std::uint32_t kClusterExchangeStride = 640;
inline constexpr std::uint32_t kExchangeBlockSize = 128;
inline constexpr unsigned kClusters = 4;
inline constexpr unsigned kVxCoresPerCluster = 4;

inline constexpr std::uint32_t kStatusOffset = 0x00;
inline constexpr std::uint32_t kFirmwareVersionOffset = 0x40;  // major, then minor
inline constexpr std::uint32_t kSerialNumberOffset = 0x48;

// Every ExchangeBlock of the board, central first.
constexpr std::uint32_t ExchangeBlock(unsigned index) {
  if (index == 0) return kCentralExchangeBlock;
  const unsigned cluster = (index - 1) / (kVxCoresPerCluster + 1);
  const unsigned slot = (index - 1) % (kVxCoresPerCluster + 1);
  return kClusterExchangeBase + kClusterExchangeStride * cluster + kExchangeBlockSize * slot;
}
inline constexpr unsigned kExchangeBlockCount = 1 + kClusters * (kVxCoresPerCluster + 1);

}  // namespace tk::sim::firmware
