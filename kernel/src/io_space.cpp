// Device memory. MmMapIoSpace reserves an inaccessible range of addresses for
// a physical range, so a plain load or store through the mapping faults; the
// register routines find the device behind an address and forward the access.
// Stores are posted per thread and reach the device, in order, at the next
// barrier or register read of that thread; a routine that returns with stores
// still posted has left out a barrier, which is recorded.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "kernel_state.h"

using namespace tk::kernel::detail;

namespace {

struct PhysicalRegion {
  ULONG64 start;
  ULONG64 length;
  tk::kernel::PciFunctionModel* model;
  unsigned region;
};

struct Mapping {
  ULONG_PTR address;
  SIZE_T length;
  ULONG64 physical;
  tk::kernel::PciFunctionModel* model;  // null when nothing decodes the range
  unsigned region;
  ULONG64 regionOffset;
};

std::shared_mutex spaceLock;
// Bumped under spaceLock whenever a mapping or what it decodes changes, so a
// thread may reuse the mapping it resolved last while the count is unchanged.
std::atomic<std::uint64_t> spaceGeneration{1};
std::vector<PhysicalRegion>& Regions() {
  static std::vector<PhysicalRegion> regions;
  return regions;
}
std::vector<Mapping>& Mappings() {
  static std::vector<Mapping> mappings;
  return mappings;
}

struct PostedWrite {
  tk::kernel::PciFunctionModel* model;
  unsigned region;
  ULONG64 offset;
  ULONG value;
};
thread_local std::vector<PostedWrite> posted;

// The mapping this thread resolved last, valid while spaceGeneration is still
// `generation`. A driver's accesses cluster in one region, and the lookup
// under the shared lock is a cache-line transfer between processors each time.
struct LastMapping {
  std::uint64_t generation = 0;
  Mapping mapping{};
};
thread_local LastMapping lastMapping;

bool Within(const Mapping& m, ULONG_PTR va) { return va >= m.address && va + 4 <= m.address + m.length; }

bool Resolve(volatile ULONG* address, const char* routine, Mapping* out) {
  const auto va = reinterpret_cast<ULONG_PTR>(address);
  if (va % 4 != 0) {
    tk::kernel::ReportViolation(std::string(routine) + " at an unaligned address");
    return false;
  }
  if (lastMapping.generation == spaceGeneration.load(std::memory_order_acquire) &&
      Within(lastMapping.mapping, va)) {
    *out = lastMapping.mapping;
    out->regionOffset += va - out->address;
    return true;
  }
  std::shared_lock<std::shared_mutex> guard(spaceLock);
  for (const Mapping& m : Mappings()) {
    if (Within(m, va)) {
      lastMapping = {spaceGeneration.load(std::memory_order_relaxed), m};
      *out = m;
      out->regionOffset += va - m.address;
      return true;
    }
  }
  tk::kernel::ReportViolation(std::string(routine) + " outside every I/O space mapping");
  return false;
}

void FlushPosted() {
  if (posted.empty()) return;
  // Swap out first: a device model may itself post nothing, but keep the
  // delivery loop safe against re-entry.
  std::vector<PostedWrite> writes;
  writes.swap(posted);
  for (const PostedWrite& w : writes)
    if (w.model != nullptr) w.model->WriteRegion32(w.region, w.offset, w.value);
  writes.clear();
  if (posted.empty()) posted.swap(writes);  // keep the capacity
}

}  // namespace

namespace tk::kernel::detail {

void CheckPostedWrites(const char* routine) {
  if (posted.empty()) return;
  tk::kernel::ReportViolation(std::string(routine) +
                              " returned with register stores not followed by a memory barrier");
  FlushPosted();
}

void RegisterPhysicalRegion(ULONG64 start, ULONG64 length, PciFunctionModel* model, unsigned region) {
  std::unique_lock<std::shared_mutex> guard(spaceLock);
  Regions().push_back({start, length, model, region});
}

void UnregisterPhysicalRegions(PciFunctionModel* model) {
  std::unique_lock<std::shared_mutex> guard(spaceLock);
  auto& regions = Regions();
  regions.erase(std::remove_if(regions.begin(), regions.end(),
                               [&](const PhysicalRegion& r) { return r.model == model; }),
                regions.end());
  for (Mapping& m : Mappings())
    if (m.model == model) m.model = nullptr;  // the device is gone: accesses float
  spaceGeneration++;
}

std::vector<ULONG64> MappedPhysicalStarts() {
  std::shared_lock<std::shared_mutex> guard(spaceLock);
  std::vector<ULONG64> starts;
  for (const Mapping& m : Mappings()) starts.push_back(m.physical);
  return starts;
}

}  // namespace tk::kernel::detail

PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T numberOfBytes, MEMORY_CACHING_TYPE /*cacheType*/) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "MmMapIoSpace");
  if (numberOfBytes == 0) return nullptr;
  void* reserved = mmap(nullptr, numberOfBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) return nullptr;
  Mapping mapping{reinterpret_cast<ULONG_PTR>(reserved), numberOfBytes,
                  static_cast<ULONG64>(physicalAddress.QuadPart), nullptr, 0, 0};
  std::unique_lock<std::shared_mutex> guard(spaceLock);
  for (const PhysicalRegion& r : Regions()) {
    if (mapping.physical >= r.start && mapping.physical + numberOfBytes <= r.start + r.length) {
      mapping.model = r.model;
      mapping.region = r.region;
      mapping.regionOffset = mapping.physical - r.start;
      break;
    }
  }
  Mappings().push_back(mapping);
  spaceGeneration++;
  GlobalCounters().ioMappings++;
  return reserved;
}

void MmUnmapIoSpace(PVOID baseAddress, SIZE_T numberOfBytes) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "MmUnmapIoSpace");
  std::unique_lock<std::shared_mutex> guard(spaceLock);
  auto& mappings = Mappings();
  auto found = std::find_if(mappings.begin(), mappings.end(), [&](const Mapping& m) {
    return m.address == reinterpret_cast<ULONG_PTR>(baseAddress);
  });
  if (found == mappings.end() || found->length != numberOfBytes) {
    tk::kernel::ReportViolation("MmUnmapIoSpace of a range that is not one mapping");
    return;
  }
  munmap(baseAddress, numberOfBytes);
  mappings.erase(found);
  spaceGeneration++;
  GlobalCounters().ioMappings--;
}

ULONG READ_REGISTER_ULONG(volatile ULONG* registerAddress) {
  FlushPosted();  // a read pushes this thread's posted stores ahead of it
  Mapping target;
  if (!Resolve(registerAddress, "READ_REGISTER_ULONG", &target)) return 0xFFFFFFFF;
  if (target.model == nullptr) return 0xFFFFFFFF;
  return target.model->ReadRegion32(target.region, target.regionOffset);
}

void WRITE_REGISTER_ULONG(volatile ULONG* registerAddress, ULONG value) {
  Mapping target;
  if (!Resolve(registerAddress, "WRITE_REGISTER_ULONG", &target)) return;
  posted.push_back({target.model, target.region, target.regionOffset, value});
}

void KeMemoryBarrier() {
  // A sequentially consistent exchange is a full barrier (a locked instruction
  // on x86-64), and unlike a bare fence it is understood by thread sanitizers.
  thread_local std::atomic<int> fenceWord{0};
  fenceWord.exchange(0, std::memory_order_seq_cst);
  FlushPosted();
}
