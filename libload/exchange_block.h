// Per-core ExchangeBlocks in the board's central memory: the words through
// which host, on-board monitor and running program talk.
#pragma once

#include <cstdint>

namespace tk40912 {

constexpr uint32_t kCentralExchangeBlock = 0x60060000;
constexpr uint32_t kClusterExchangeBase = 0x60060080;
constexpr uint32_t kClusterExchangeStride = 640;
constexpr uint32_t kExchangeBlockSize = 128;

// Offsets of the words of a block.
namespace xb {
constexpr uint32_t kStatus = 0x00;
constexpr uint32_t kResult = 0x04;
constexpr uint32_t kStartCommand = 0x10;
constexpr uint32_t kStartAddress = 0x14;
constexpr uint32_t kBoardSyncFlag = 0x20;
constexpr uint32_t kBoardSyncWords = 0x24;
constexpr uint32_t kHostSyncFlag = 0x30;
constexpr uint32_t kHostSyncWords = 0x34;
constexpr uint32_t kFirmwareVersion = 0x40;
constexpr uint32_t kSerialNumber = 0x48;
}  // namespace xb

constexpr uint32_t kStatusFinished = 2;

// Block address of a core; a negative cluster means the central ARM core.
constexpr uint32_t ExchangeBlockAddress(int32_t cluster, int32_t core) {
  if (cluster < 0) return kCentralExchangeBlock;
  uint32_t address = kClusterExchangeBase + kClusterExchangeStride * static_cast<uint32_t>(cluster);
  if (core >= 0) address += kExchangeBlockSize * static_cast<uint32_t>(core + 1);
  return address;
}

}  // namespace tk40912
