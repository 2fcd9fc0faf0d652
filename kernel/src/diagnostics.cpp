// Violations the machine observed and counters of objects still held.
#include "tk_kernel/diagnostics.h"

#include <cstdio>
#include <mutex>

#include "kernel_state.h"

namespace tk::kernel {
namespace {
// Gathers violation messages in one process-wide list until a caller takes them, and copies the
// global object counters into a plain struct.
std::mutex violationLock;
std::vector<std::string>& Violations() {
  static std::vector<std::string> list;
  return list;
}
}  // namespace

void ReportViolation(const std::string& what) {
  std::lock_guard<std::mutex> guard(violationLock);
  // Once 1000 messages wait untaken, later ones are dropped, so the earliest survive.
  if (Violations().size() < 1000) Violations().push_back(what);
}

std::vector<std::string> TakeViolations() {
  std::lock_guard<std::mutex> guard(violationLock);
  std::vector<std::string> taken;
  // The swap leaves the list empty, so each message is handed out once and the cap starts afresh.
  taken.swap(Violations());
  return taken;
}

ObjectCounts CurrentObjectCounts() {
  auto& c = detail::GlobalCounters();
  // The counters are loaded one by one, so a concurrent change may show in some fields only.
  ObjectCounts counts;
  counts.poolBlocks = c.poolBlocks.load();
  counts.registryHandles = c.registryHandles.load();
  counts.irps = c.irps.load();
  counts.mdls = c.mdls.load();
  counts.ioMappings = c.ioMappings.load();
  counts.dmaAdapters = c.dmaAdapters.load();
  counts.interrupts = c.interrupts.load();
  counts.busInterfaceReferences = c.busInterfaceReferences.load();
  return counts;
}

namespace detail {
Counters& GlobalCounters() {
  static Counters counters;
  return counters;
}
}  // namespace detail

}  // namespace tk::kernel
