// Which processor of the board a core is: the central ARM core (-1.-1), a
// cluster's ARM core (c.-1) or VX core k of cluster c (c.k).
#pragma once

#include <cstdint>
#include <string>

#include "tk40912/board_map.h"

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

// The core's ExchangeBlock on the board bus.
inline std::uint32_t ExchangeBlockOf(CoreId id) { return tk_exchange_block_address(id.cluster, id.core); }

}  // namespace tk::sim::cores
