// What the ARM cores of one board share so that LDREX/STREX (and the atomics
// built on them) are atomic across the cores: one exclusive monitor. Each
// core takes part under its own processor number.
#pragma once

#include <cstddef>
#include <memory>

#include "cores/core_id.h"

namespace Dynarmic {
class ExclusiveMonitor;
}

namespace tk::sim::cores {

class ArmExclusives {
 public:
  // Room for every ARM core of a board: the central core and one per cluster.
  static constexpr std::size_t kProcessors = 1 + TK_CLUSTERS;

  ArmExclusives();
  ~ArmExclusives();
  ArmExclusives(const ArmExclusives&) = delete;
  ArmExclusives& operator=(const ArmExclusives&) = delete;

  Dynarmic::ExclusiveMonitor& Monitor() { return *monitor_; }
  // The processor number of an ARM core: 0 for the central core, 1 + cluster.
  static std::size_t ProcessorOf(CoreId id) { return id.IsCentral() ? 0 : 1 + static_cast<std::size_t>(id.cluster); }

 private:
  std::unique_ptr<Dynarmic::ExclusiveMonitor> monitor_;
};

}  // namespace tk::sim::cores
