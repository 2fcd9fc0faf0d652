// The DMA adapter of a bus-master function with scatter/gather.
//
// Map registers are counted per adapter. MapTransfer gives every run of the
// locked buffer a "physical" address of its own (above 4 GiB, with a gap after
// each run), which the device resolves through HostMemory() while the run is
// mapped: from MapTransfer until FlushAdapterBuffers or FreeMapRegisters.
// With BoardConfig::scatterRunPages a run ends at every n-page boundary of the
// buffer, so one buffer yields several runs.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "kernel_state.h"

using namespace tk::kernel::detail;

// Hands out a DMA channel and map registers, and keeps the table through which a device reaches
// locked buffers. IoGetDmaAdapter builds the state behind an adapter; AllocateAdapterChannel
// reserves from it or queues a waiter, and Grant passes a MapRegisterSet to the driver's control
// routine as its map register base. MapTransfer enters runs in the shared table, HostMemoryAccess
// copies through them, and a flush removes them. Freeing the channel or registers lets
// GrantWaiters serve the queue. The adapter's lock guards channel and register accounting, runLock
// the table of all adapters.
struct KernelAdapterState;

namespace {

// The driver holds this as an opaque map register base. The extent fields let a flush be compared
// with what was mapped and the pages be checked against count; runs lists the starts to remove
// from the shared table.
struct MapRegisterSet {
  KernelAdapterState* adapter;
  ULONG count;
  // Extent mapped since the last flush.
  bool any = false;
  ULONG_PTR firstVa = 0;
  ULONG_PTR lowestPage = 0, highestPage = 0;
  ULONG bytesMapped = 0;
  std::vector<ULONG64> runs;
};

struct Waiter {
  PDEVICE_OBJECT device;
  ULONG count;
  PDRIVER_CONTROL routine;
  PVOID context;
};

struct Run {
  ULONG64 length;
  unsigned char* host;
  PMDL mdl;
};

// Mapped runs by "physical" start, in increasing order: starts only grow, so
// a new run goes at the end. A flat vector keeps its capacity between
// transfers, so mapping and forgetting runs allocates nothing per request.
struct MappedRun {
  ULONG64 start;
  Run run;
};
std::shared_mutex runLock;
std::vector<MappedRun>& Runs() {
  static std::vector<MappedRun> runs;
  return runs;
}
// Never moves back, so an address kept after a flush cannot resolve to a buffer mapped later.
ULONG64 nextPhysical = 0x100000000ULL;  // guarded by runLock

// Takes runLock itself, so the caller must not hold it. Starts that are no longer in the table, as
// after RevokeMdl, are simply not found.
void ForgetRuns(MapRegisterSet* set) {
  std::unique_lock<std::shared_mutex> guard(runLock);
  // set->runs holds increasing starts too.
  auto& runs = Runs();
  std::erase_if(runs, [&](const MappedRun& r) {
    return std::binary_search(set->runs.begin(), set->runs.end(), r.start);
  });
  set->runs.clear();
  set->any = false;
  set->bytesMapped = 0;
}

class HostMemoryAccess final : public tk::kernel::HostMemoryPort {
 public:
  bool ReadHost(std::uint64_t physical, void* destination, std::size_t length) override {
    // Held across the copy: ForgetRuns and RevokeMdl need the lock exclusively, so once they
    // return no device copy is still using the buffer.
    std::shared_lock<std::shared_mutex> guard(runLock);
    unsigned char* source = Find(physical, length);
    if (source == nullptr) return false;
    std::memcpy(destination, source, length);
    return true;
  }
  bool WriteHost(std::uint64_t physical, const void* source, std::size_t length) override {
    std::shared_lock<std::shared_mutex> guard(runLock);
    unsigned char* destination = Find(physical, length);
    if (destination == nullptr) return false;
    std::memcpy(destination, source, length);
    return true;
  }

 private:
  // The caller holds runLock. The last run starting at or below the address is the only candidate,
  // and the whole range must fit in it. With a run at 0x100000000 of 0x1000 bytes, address
  // 0x100000800 leaves 0x800 bytes, so a length of 0x900 yields null.
  static unsigned char* Find(std::uint64_t physical, std::size_t length) {
    auto& runs = Runs();
    auto it = std::upper_bound(runs.begin(), runs.end(), physical,
                               [](std::uint64_t p, const MappedRun& r) { return p < r.start; });
    if (it == runs.begin()) return nullptr;
    --it;
    const ULONG64 offset = physical - it->start;
    // Comparing with the remainder, rather than adding offset and length, keeps a huge length from
    // wrapping past the check.
    if (offset > it->run.length || length > it->run.length - offset) return nullptr;
    return it->run.host + offset;
  }
};

}  // namespace

struct KernelAdapterState {
  DMA_ADAPTER adapter{};
  BusDevice* bus = nullptr;
  ULONG limit = 0;
  ULONG scatterRunPages = 0;
  NTSTATUS allocateStatus = STATUS_SUCCESS;
  std::mutex lock;
  bool channelBusy = false;
  // Counts registers from the moment they are reserved, before the control routine runs, until
  // they are freed.
  ULONG registersInUse = 0;
  std::deque<Waiter> waiters;
  // A freed map register set, kept for the next grant so that a transfer's
  // bookkeeping allocates nothing.
  MapRegisterSet* spare = nullptr;
};

namespace {

void GrantWaiters(KernelAdapterState* state);

// A spare set already belongs to this adapter. Its firstVa and page bounds may stay stale, since
// MapTransfer overwrites them while any is false.
MapRegisterSet* NewSet(KernelAdapterState* state, ULONG count) {
  MapRegisterSet* set;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    set = std::exchange(state->spare, nullptr);
  }
  if (set == nullptr) return new MapRegisterSet{state, count, false, 0, 0, 0, 0, {}};
  set->count = count;
  set->any = false;
  set->bytesMapped = 0;
  set->runs.clear();  // keeps the capacity
  return set;
}

void DeleteSet(KernelAdapterState* state, MapRegisterSet* set) {
  {
    std::lock_guard<std::mutex> guard(state->lock);
    // One spare is kept at most; a further set is deleted.
    if (state->spare == nullptr) {
      state->spare = set;
      return;
    }
  }
  delete set;
}

// The caller has already marked the channel busy and counted the registers. The state's lock must
// not be held here: NewSet takes it, and the control routine may call back into the adapter.
void Grant(KernelAdapterState* state, const Waiter& w) {
  auto* set = NewSet(state, w.count);
  IO_ALLOCATION_ACTION action = w.routine(w.device, w.device->CurrentIrp, set, w.context);
  CheckPostedWrites("an adapter control routine");
  std::unique_lock<std::mutex> guard(state->lock);
  switch (action) {
    case KeepObject:
      return;  // channel and registers stay until FreeAdapterChannel
    case DeallocateObject:
      state->registersInUse -= set->count;
      state->channelBusy = false;
      // DeleteSet takes this lock again, and std::mutex is not recursive.
      guard.unlock();
      ForgetRuns(set);
      DeleteSet(state, set);
      break;
    case DeallocateObjectKeepRegisters:
      // The registers stay counted and the set stays alive until FreeMapRegisters.
      state->channelBusy = false;
      guard.unlock();
      break;
  }
  GrantWaiters(state);
}

// Serves waiters strictly in order. With a limit of 16 and 10 registers in use, a first waiter
// wanting 8 also holds back a second wanting 2, so large requests are not starved. The reservation
// is made under the lock, the routine called after it is released.
void GrantWaiters(KernelAdapterState* state) {
  for (;;) {
    Waiter w;
    {
      std::lock_guard<std::mutex> guard(state->lock);
      if (state->waiters.empty() || state->channelBusy ||
          state->registersInUse + state->waiters.front().count > state->limit)
        return;
      w = state->waiters.front();
      state->waiters.pop_front();
      state->channelBusy = true;
      state->registersInUse += w.count;
    }
    Grant(state, w);
  }
}

void PutDmaAdapter(DMA_ADAPTER* dmaAdapter) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "PutDmaAdapter");
  KernelAdapterState* state = dmaAdapter->Kernel;
  // A violation is only reported; the adapter is freed all the same.
  if (state->registersInUse != 0 || state->channelBusy || !state->waiters.empty())
    tk::kernel::ReportViolation("PutDmaAdapter while map registers or the channel are held");
  delete state->adapter.DmaOperations;
  delete state->spare;
  // The DMA_ADAPTER is a member of the state, so the driver's pointer ends here too.
  delete state;
  GlobalCounters().dmaAdapters--;
}

// STATUS_SUCCESS means granted or queued. The control routine runs inside this call if there is
// room, otherwise later, on whichever thread frees the channel or registers.
NTSTATUS AllocateAdapterChannel(DMA_ADAPTER* dmaAdapter, DEVICE_OBJECT* deviceObject,
                                ULONG numberOfMapRegisters, PDRIVER_CONTROL executionRoutine,
                                PVOID context) {
  RequireIrqlExactly(DISPATCH_LEVEL, "AllocateAdapterChannel");
  KernelAdapterState* state = dmaAdapter->Kernel;
  if (!NT_SUCCESS(state->allocateStatus)) return state->allocateStatus;
  // A count above the limit could never be granted and would block the queue behind it forever.
  if (numberOfMapRegisters == 0 || numberOfMapRegisters > state->limit)
    return STATUS_INSUFFICIENT_RESOURCES;
  Waiter w{deviceObject, numberOfMapRegisters, executionRoutine, context};
  {
    std::lock_guard<std::mutex> guard(state->lock);
    // A newcomer queues behind existing waiters even if its own registers would fit, which keeps
    // the order of arrival.
    if (state->channelBusy || state->registersInUse + numberOfMapRegisters > state->limit ||
        !state->waiters.empty()) {
      state->waiters.push_back(w);
      return STATUS_SUCCESS;
    }
    state->channelBusy = true;
    state->registersInUse += numberOfMapRegisters;
  }
  Grant(state, w);
  return STATUS_SUCCESS;
}

void FreeAdapterChannel(DMA_ADAPTER* dmaAdapter) {
  RequireIrqlExactly(DISPATCH_LEVEL, "FreeAdapterChannel");
  KernelAdapterState* state = dmaAdapter->Kernel;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    // Only the channel is released; map registers go back through FreeMapRegisters.
    state->channelBusy = false;
  }
  GrantWaiters(state);
}

// On return length holds the bytes really mapped, which may be fewer than asked. The driver then
// calls again with currentVa advanced by that amount until the buffer is covered.
PHYSICAL_ADDRESS MapTransfer(DMA_ADAPTER* dmaAdapter, MDL* mdl, PVOID mapRegisterBase, PVOID currentVa,
                             PULONG length, BOOLEAN /*writeToDevice*/) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "MapTransfer");
  KernelAdapterState* state = dmaAdapter->Kernel;
  auto* set = static_cast<MapRegisterSet*>(mapRegisterBase);
  PHYSICAL_ADDRESS result{};
  const auto va = reinterpret_cast<ULONG_PTR>(currentVa);
  const auto bufferStart = reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(mdl));
  const ULONG_PTR bufferEnd = bufferStart + MmGetMdlByteCount(mdl);
  // The order matters: only once va is known to lie below bufferEnd can the subtraction not wrap.
  if (set == nullptr || set->adapter != state || *length == 0 || va < bufferStart ||
      va >= bufferEnd || *length > bufferEnd - va) {
    tk::kernel::ReportViolation("MapTransfer outside the buffer or its map registers");
    *length = 0;
    return result;
  }
  ULONG run = *length;
  if (state->scatterRunPages != 0) {
    const ULONG_PTR stride = static_cast<ULONG_PTR>(state->scatterRunPages) * PAGE_SIZE;
    // Boundaries are multiples of the stride in virtual addresses, not offsets from the buffer's
    // start. With 4 KiB pages and scatterRunPages 2, va 0x11800 gives boundary 0x12000, so a
    // request for 0x3000 bytes is cut to 0x800.
    const ULONG_PTR boundary = (va / stride + 1) * stride;
    run = static_cast<ULONG>(std::min<ULONG_PTR>(run, boundary - va));
  }
  // Map registers cover the pages of the buffer mapped since the last flush.
  const ULONG_PTR first = va >> PAGE_SHIFT;
  // The page of the last byte, hence the minus one: 0x20 bytes at 0x1FF0 touch pages 1 and 2,
  // while 0x10 bytes there touch page 1 only.
  const ULONG_PTR last = (va + run - 1) >> PAGE_SHIFT;
  if (!set->any) {
    set->any = true;
    set->firstVa = va;
    set->lowestPage = first;
    set->highestPage = last;
  } else {
    set->lowestPage = std::min(set->lowestPage, first);
    set->highestPage = std::max(set->highestPage, last);
  }
  // Counts the whole span from lowest to highest page, including pages skipped between runs.
  // Exceeding it is reported, but the run is still mapped.
  if (set->highestPage - set->lowestPage + 1 > set->count)
    tk::kernel::ReportViolation("MapTransfer beyond the map registers allocated (" +
                                std::to_string(set->count) + ")");
  set->bytesMapped += run;
  {
    std::unique_lock<std::shared_mutex> guard(runLock);
    // nextPhysical stays page-aligned, so the result keeps the byte offset that currentVa has
    // within its page.
    const ULONG64 physical = nextPhysical + BYTE_OFFSET(currentVa);
    // Advances past the pages touched plus one unmapped page. Offset 0x800 with a run of 0x1000
    // touches two pages, so the next run's base is 0x3000 further on, and a device overrunning
    // this run finds no mapping.
    nextPhysical += (static_cast<ULONG64>(BYTE_OFFSET(currentVa)) + run + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE +
                    PAGE_SIZE;
    // For a revoked or unlocked MDL the driver still gets an address, but no table entry backs it,
    // so device access fails. The start is recorded in the set either way, keeping the demand for
    // a flush the same.
    if (!mdl->Kernel->revoked && mdl->Kernel->locked)
      Runs().push_back({physical, Run{run, reinterpret_cast<unsigned char*>(va), mdl}});
    set->runs.push_back(physical);
    result.QuadPart = static_cast<LONGLONG>(physical);
  }
  *length = run;
  return result;
}

BOOLEAN FlushAdapterBuffers(DMA_ADAPTER* dmaAdapter, MDL* /*mdl*/, PVOID mapRegisterBase, PVOID currentVa,
                            ULONG length, BOOLEAN /*writeToDevice*/) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "FlushAdapterBuffers");
  auto* set = static_cast<MapRegisterSet*>(mapRegisterBase);
  if (set == nullptr || set->adapter != dmaAdapter->Kernel) {
    tk::kernel::ReportViolation("FlushAdapterBuffers with foreign map registers");
    return FALSE;
  }
  // After a flush any is false, so a repeated flush passes without comparison. A mismatch is
  // reported, yet all runs of the set are dropped.
  if (set->any && (reinterpret_cast<ULONG_PTR>(currentVa) != set->firstVa || length != set->bytesMapped))
    tk::kernel::ReportViolation("FlushAdapterBuffers of a range other than the one mapped");
  ForgetRuns(set);
  return TRUE;
}

void FreeMapRegisters(DMA_ADAPTER* dmaAdapter, PVOID mapRegisterBase, ULONG numberOfMapRegisters) {
  RequireIrqlExactly(DISPATCH_LEVEL, "FreeMapRegisters");
  KernelAdapterState* state = dmaAdapter->Kernel;
  auto* set = static_cast<MapRegisterSet*>(mapRegisterBase);
  if (set == nullptr || set->adapter != state) {
    tk::kernel::ReportViolation("FreeMapRegisters with foreign map registers");
    return;
  }
  if (set->count != numberOfMapRegisters)
    tk::kernel::ReportViolation("FreeMapRegisters with a count other than the one allocated");
  if (!set->runs.empty()) {
    tk::kernel::ReportViolation("FreeMapRegisters before FlushAdapterBuffers");
    ForgetRuns(set);
  }
  {
    std::lock_guard<std::mutex> guard(state->lock);
    // Subtracts what was reserved, not the caller's number, so a wrong argument cannot upset the
    // accounting.
    state->registersInUse -= set->count;
  }
  // Comes before GrantWaiters so that the next grant can reuse this set.
  DeleteSet(state, set);
  GrantWaiters(state);
}

tk::kernel::HostMemoryPort& TheHostMemory() {
  static HostMemoryAccess access;
  return access;
}

}  // namespace

namespace tk::kernel::detail {

// Setting the flag and dropping the runs under one exclusive lock leaves no moment for MapTransfer
// to enter the MDL again. The starts stay in their sets until flushed.
void RevokeMdl(PMDL mdl) {
  std::unique_lock<std::shared_mutex> guard(runLock);
  mdl->Kernel->revoked = true;
  std::erase_if(Runs(), [&](const MappedRun& r) { return r.run.mdl == mdl; });
}

HostMemoryPort& HostMemory() { return TheHostMemory(); }

}  // namespace tk::kernel::detail

// The caller owns the adapter until it calls PutDmaAdapter through the operations table. Null
// means a wrong device object, an adapter configured as unavailable, or a description without bus
// mastering and scatter/gather.
PDMA_ADAPTER IoGetDmaAdapter(PDEVICE_OBJECT physicalDeviceObject, PDEVICE_DESCRIPTION deviceDescription,
                             PULONG numberOfMapRegisters) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDmaAdapter");
  BusDevice* bus = BusOf(physicalDeviceObject);
  if (bus == nullptr) {
    tk::kernel::ReportViolation("IoGetDmaAdapter for a device that is not a physical device object");
    return nullptr;
  }
  // Recorded before the checks below, so a refused description is kept as well.
  bus->lastDmaDescription = *deviceDescription;
  if (!bus->config.dmaAdapterAvailable || !deviceDescription->Master || !deviceDescription->ScatterGather)
    return nullptr;
  auto* state = new KernelAdapterState;
  state->bus = bus;
  state->limit = bus->config.mapRegisterLimit;
  state->scatterRunPages = bus->config.scatterRunPages;
  // A failure status configured here does not stop adapter creation; it surfaces in
  // AllocateAdapterChannel.
  state->allocateStatus = bus->config.allocateChannelStatus;
  state->adapter.Version = 1;
  state->adapter.Size = sizeof(DMA_ADAPTER);
  state->adapter.DmaOperations = new DMA_OPERATIONS{sizeof(DMA_OPERATIONS), PutDmaAdapter,
                                                    AllocateAdapterChannel, FlushAdapterBuffers,
                                                    FreeAdapterChannel, FreeMapRegisters, MapTransfer};
  state->adapter.Kernel = state;
  *numberOfMapRegisters = state->limit;
  GlobalCounters().dmaAdapters++;
  return &state->adapter;
}
