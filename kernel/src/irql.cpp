// The IRQL model: each thread carries its own level. Routines that a real
// kernel restricts to a level check it here and record a violation instead of
// stopping the machine.
#include <string>

#include "kernel_state.h"

namespace {
thread_local KIRQL currentIrql = PASSIVE_LEVEL;
}

KIRQL KeGetCurrentIrql() { return currentIrql; }

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
  if (newIrql < currentIrql)
    tk::kernel::ReportViolation("KeRaiseIrql to " + std::to_string(newIrql) + " below the current " +
                                std::to_string(currentIrql));
  *oldIrql = currentIrql;
  currentIrql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
  if (newIrql > currentIrql)
    tk::kernel::ReportViolation("KeLowerIrql to " + std::to_string(newIrql) + " above the current " +
                                std::to_string(currentIrql));
  currentIrql = newIrql;
}

void KeCheckPagedCode(const char* routine) {
  tk::kernel::detail::RequireIrqlAtMost(APC_LEVEL, routine);
}

namespace tk::kernel::detail {

void RequireIrqlAtMost(KIRQL highest, const char* routine) {
  if (currentIrql > highest)
    ReportViolation(std::string(routine) + " called at IRQL " + std::to_string(currentIrql) +
                    ", allowed up to " + std::to_string(highest));
}

void RequireIrqlExactly(KIRQL level, const char* routine) {
  if (currentIrql != level)
    ReportViolation(std::string(routine) + " called at IRQL " + std::to_string(currentIrql) +
                    ", required " + std::to_string(level));
}

}  // namespace tk::kernel::detail
