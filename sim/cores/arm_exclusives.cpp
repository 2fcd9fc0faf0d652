/*
 * Creates and destroys the shared monitor here, where Dynarmic's forward-declared type is
 * complete.
 */
#include "cores/arm_exclusives.h"

#include <dynarmic/interface/exclusive_monitor.h>

namespace tk::sim::cores {

ArmExclusives::ArmExclusives() : monitor_(std::make_unique<Dynarmic::ExclusiveMonitor>(kProcessors)) {}

ArmExclusives::~ArmExclusives() = default;

}  // namespace tk::sim::cores
