// Deferred procedure calls. A DPC queued by an interrupt service routine runs
// on the same interrupt thread once the routine has returned, as it would on
// the processor that took the interrupt; any other DPC runs on the machine's
// DPC thread. Both run at DISPATCH_LEVEL. Every insertion takes a ticket that
// is given back once the routine has returned, so that a flush can wait for
// exactly the DPCs queued before it.
#include <set>
#include <unordered_map>

#include "kernel_state.h"

namespace tk::kernel::detail {
namespace {

thread_local DpcQueue* processorQueue = nullptr;

struct DpcThread {
  DpcQueue queue;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;
};
DpcThread* dpcThread = nullptr;

// Guarded by DpcLock(): the tickets of DPCs queued or running, and of each
// queued DPC (one that is running may be queued again meanwhile).
std::uint64_t lastTicket = 0;
std::set<std::uint64_t>& Outstanding() {
  static std::set<std::uint64_t> outstanding;
  return outstanding;
}
std::unordered_map<const KDPC*, std::uint64_t>& QueuedTickets() {
  static std::unordered_map<const KDPC*, std::uint64_t> tickets;
  return tickets;
}
std::condition_variable& DpcFinished() {
  static std::condition_variable finished;
  return finished;
}

void IoDpcTrampoline(KDPC* dpc, PVOID deferredContext, PVOID argument1, PVOID argument2) {
  dpc->IoRoutine(dpc, static_cast<PDEVICE_OBJECT>(deferredContext), static_cast<PIRP>(argument1),
                 argument2);
}

}  // namespace

std::mutex& DpcLock() {
  static std::mutex lock;
  return lock;
}

void SetProcessorDpcQueue(DpcQueue* queue) { processorQueue = queue; }

void DrainDpcs(DpcQueue* queue) {
  for (;;) {
    KDPC* dpc;
    PVOID argument1, argument2;
    std::uint64_t ticket;
    {
      std::lock_guard<std::mutex> guard(DpcLock());
      if (queue->pending.empty()) return;
      dpc = queue->pending.front();
      queue->pending.pop_front();
      dpc->Inserted = FALSE;
      argument1 = dpc->SystemArgument1;
      argument2 = dpc->SystemArgument2;
      ticket = QueuedTickets().extract(dpc).mapped();
    }
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    dpc->DeferredRoutine(dpc, dpc->DeferredContext, argument1, argument2);
    CheckPostedWrites("a DPC routine");
    KeLowerIrql(old);
    {
      std::lock_guard<std::mutex> guard(DpcLock());
      Outstanding().erase(ticket);
    }
    DpcFinished().notify_all();
  }
}

void StartDpcThread() {
  dpcThread = new DpcThread;
  dpcThread->thread = std::thread([] {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(DpcLock());
        dpcThread->wake.wait(lock, [] { return dpcThread->stop || !dpcThread->queue.pending.empty(); });
        if (dpcThread->stop && dpcThread->queue.pending.empty()) return;
      }
      DrainDpcs(&dpcThread->queue);
    }
  });
}

void StopDpcThread() {
  {
    std::lock_guard<std::mutex> guard(DpcLock());
    dpcThread->stop = true;
  }
  dpcThread->wake.notify_all();
  dpcThread->thread.join();
  delete dpcThread;
  dpcThread = nullptr;
}

}  // namespace tk::kernel::detail

using namespace tk::kernel::detail;

void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
  dpc->DeferredRoutine = routine;
  dpc->DeferredContext = context;
  dpc->SystemArgument1 = dpc->SystemArgument2 = nullptr;
  dpc->IoRoutine = nullptr;
  dpc->Inserted = FALSE;
}

BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID systemArgument1, PVOID systemArgument2) {
  bool toThread = false;
  {
    std::lock_guard<std::mutex> guard(DpcLock());
    if (dpc->Inserted) return FALSE;
    dpc->Inserted = TRUE;
    dpc->SystemArgument1 = systemArgument1;
    dpc->SystemArgument2 = systemArgument2;
    if (processorQueue != nullptr) {
      processorQueue->pending.push_back(dpc);
    } else if (dpcThread != nullptr) {
      dpcThread->queue.pending.push_back(dpc);
      toThread = true;
    } else {
      dpc->Inserted = FALSE;
      tk::kernel::ReportViolation("KeInsertQueueDpc with no machine running");
      return FALSE;
    }
    QueuedTickets()[dpc] = ++lastTicket;
    Outstanding().insert(lastTicket);
  }
  if (toThread) dpcThread->wake.notify_one();
  return TRUE;
}

void IoInitializeDpcRequest(PDEVICE_OBJECT deviceObject, PIO_DPC_ROUTINE dpcRoutine) {
  KeInitializeDpc(&deviceObject->Dpc, IoDpcTrampoline, deviceObject);
  deviceObject->Dpc.IoRoutine = dpcRoutine;
}

void IoRequestDpc(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context) {
  KeInsertQueueDpc(&deviceObject->Dpc, irp, context);
}

void KeFlushQueuedDpcs() {
  RequireIrqlAtMost(PASSIVE_LEVEL, "KeFlushQueuedDpcs");
  WakeDeferredInterruptThreads();  // a DPC waited for may be theirs to run
  std::unique_lock<std::mutex> lock(DpcLock());
  const std::uint64_t last = lastTicket;
  DpcFinished().wait(lock, [last] { return Outstanding().empty() || *Outstanding().begin() > last; });
}
