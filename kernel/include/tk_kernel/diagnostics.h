// What the kernel stand-in observed that a real kernel would have stopped the
// machine for (a routine at the wrong IRQL, a register access outside every
// mapping, a DMA run used beyond its map registers, ...), and counters of the
// objects that are still held. Tests assert that nothing was recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tk::kernel {

// Records a violation; the machine carries on.
void ReportViolation(const std::string& what);
// Returns and clears the violations recorded so far.
std::vector<std::string> TakeViolations();

struct ObjectCounts {
  std::int64_t poolBlocks = 0;       // outstanding pool allocations
  std::int64_t registryHandles = 0;  // open registry key handles
  std::int64_t irps = 0;             // IRPs not yet freed
  std::int64_t mdls = 0;             // MDLs not yet freed
  std::int64_t ioMappings = 0;       // MmMapIoSpace mappings not yet removed
  std::int64_t dmaAdapters = 0;      // adapters not yet put back
  std::int64_t interrupts = 0;       // connected interrupt objects
  std::int64_t busInterfaceReferences = 0;
};
ObjectCounts CurrentObjectCounts();

}  // namespace tk::kernel
