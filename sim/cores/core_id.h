// Which processor of the board a core is: the central ARM core (-1.-1), a
// cluster's ARM core (c.-1) or VX core k of cluster c (c.k).
#pragma once

#include <cstdint>
#include <string>

namespace tk::sim::cores {

struct CoreId {
  int cluster = -1;  // -1: the central part; 0..3: a cluster
  int core = -1;     // -1: the ARM core; 0..3: a VX core of the cluster

  bool IsVx() const { return core >= 0; }
  bool IsCentral() const { return cluster < 0; }
  // "cluster.core", as every message of the system prints a core.
  std::string Name() const { return std::to_string(cluster) + "." + std::to_string(core); }
  friend bool operator==(const CoreId&, const CoreId&) = default;
};

inline constexpr int kClusters = 4;
inline constexpr int kVxCoresPerCluster = 4;

// Base of cluster c's space on the board bus.
constexpr std::uint32_t ClusterBase(int cluster) { return 0x80000000u + 0x20000000u * static_cast<std::uint32_t>(cluster); }

// The core's ExchangeBlock on the board bus.
constexpr std::uint32_t ExchangeBlockOf(CoreId id) {
  if (id.cluster < 0) return 0x60060000u;
  std::uint32_t block = 0x60060080u + 640u * static_cast<std::uint32_t>(id.cluster);
  if (id.core >= 0) block += 128u * static_cast<std::uint32_t>(id.core + 1);
  return block;
}

// Words of an ExchangeBlock that the cores and the monitor use.
namespace xb {
inline constexpr std::uint32_t kStatus = 0x00;
inline constexpr std::uint32_t kResult = 0x04;
inline constexpr std::uint32_t kStartCommand = 0x10;
inline constexpr std::uint32_t kStartAddress = 0x14;
inline constexpr std::uint32_t kBoardSyncFlag = 0x20;
inline constexpr std::uint32_t kBoardSyncWords = 0x24;
inline constexpr std::uint32_t kHostSyncFlag = 0x30;
inline constexpr std::uint32_t kHostSyncWords = 0x34;
inline constexpr std::uint32_t kFinished = 2;  // bit 1 of status
}  // namespace xb

}  // namespace tk::sim::cores
