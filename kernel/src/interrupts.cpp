// Interrupt objects. Each connected object has a thread of its own that waits
// for its line and calls the service routine at the object's IRQL, then runs
// the DPCs the routine queued. A waited request's waiter may take an interrupt
// that is already pending before it sleeps, as a processor takes it for the
// thread it interrupts: then the request is served on its own thread, without
// a hand-off to the interrupt thread and back. A line that stays asserted
// after an unclaimed interrupt is offered again only at a throttled rate, so
// a stuck line neither spins the machine nor hides a later interrupt of the
// device. A synchronize routine runs under the same lock as the service
// routine, so the two never overlap.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "kernel_state.h"

using namespace tk::kernel::detail;

struct KINTERRUPT {
  std::atomic<bool> stopRequested{false};
  PKSERVICE_ROUTINE routine = nullptr;
  PVOID context = nullptr;
  KIRQL irql = 0;
  ULONG vector = 0;
  LineState* line = nullptr;
  bool stop = false;  // guarded by line->lock
  // One service at a time, by the thread or by a waiter. The two below are
  // written with both `serving` and line->lock held, so either lock suffices
  // to read them.
  std::mutex serving;
  // The interrupt's lock: held while the service routine or a synchronize
  // routine runs. Taken after `serving` (a DPC may synchronize), never before.
  std::mutex routineLock;
  std::atomic<std::uint64_t> served{0};  // the line's generation last served
  std::atomic<bool> lastClaimed{false};
  DpcQueue dpcs;
  std::thread thread;
};

namespace tk::kernel::detail {
namespace {

constexpr auto kStuckLineRetry = std::chrono::milliseconds(1);

std::mutex vectorLock;
std::map<ULONG, LineState*>& Vectors() {
  static std::map<ULONG, LineState*> vectors;
  return vectors;
}

// The connected objects, for waiters that serve pending interrupts; a waiter
// holds it shared while it serves, so an object is not freed under it.
std::shared_mutex connectedLock;
std::vector<KINTERRUPT*>& Connected() {
  static std::vector<KINTERRUPT*> connected;
  return connected;
}

// An interrupt the object has not served yet (or a claimed one whose line
// is still asserted, as a level-triggered line asks again). Line lock held.
bool Fresh(const KINTERRUPT* interrupt) {
  const LineState* line = interrupt->line;
  return line->asserted && (line->generation != interrupt->served || interrupt->lastClaimed);
}

// Runs the service routine and then the DPCs it queued, on the calling
// thread. `serving` held; `generation` is the line's, taken as served.
void Serve(KINTERRUPT* interrupt, std::uint64_t generation) {
  LineState* line = interrupt->line;
  {
    std::lock_guard<std::mutex> guard(line->lock);
    interrupt->served = generation;
  }
  KIRQL old;
  KeRaiseIrql(interrupt->irql, &old);
  bool claimed;
  {
    std::lock_guard<std::mutex> routine(interrupt->routineLock);
    claimed = interrupt->routine(interrupt, interrupt->context) != FALSE;
    CheckPostedWrites("an interrupt service routine");
  }
  KeLowerIrql(DISPATCH_LEVEL);
  {
    std::lock_guard<std::mutex> guard(line->lock);
    interrupt->lastClaimed = claimed;
  }
  (claimed ? line->claimed : line->unclaimed)++;
  DrainDpcs(&interrupt->dpcs);
  KeLowerIrql(old);
}

void ServeInterrupts(KINTERRUPT* interrupt) {
  SetProcessorDpcQueue(&interrupt->dpcs);
  LineState* line = interrupt->line;
  for (;;) {
    bool retry = false;
    {
      std::unique_lock<std::mutex> lock(line->lock);
      const auto fresh = [&] { return interrupt->stop || Fresh(interrupt); };
      // A line left asserted after an unclaimed interrupt is offered again,
      // but only every kStuckLineRetry, so that it cannot monopolise the thread.
      while (!fresh()) {
        if (line->asserted) {
          if (!line->changed.wait_for(lock, kStuckLineRetry, fresh) && line->asserted) {
            retry = true;
            break;
          }
        } else {
          line->changed.wait(lock);
        }
      }
      if (interrupt->stop) break;
    }
    std::lock_guard<std::mutex> serving(interrupt->serving);
    std::uint64_t generation = 0;
    {
      std::lock_guard<std::mutex> guard(line->lock);
      // A waiter may have served it meanwhile.
      if (retry ? !line->asserted : !Fresh(interrupt)) continue;
      generation = line->generation;
    }
    Serve(interrupt, generation);
  }
  {
    std::lock_guard<std::mutex> serving(interrupt->serving);
    DrainDpcs(&interrupt->dpcs);
  }
  SetProcessorDpcQueue(nullptr);
}

}  // namespace

void ServePendingInterrupts() {
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) return;
  std::shared_lock<std::shared_mutex> connected(connectedLock);
  for (KINTERRUPT* interrupt : Connected()) {
    LineState* line = interrupt->line;
    // A quick look first: most lines are quiet.
    if (!line->asserted.load(std::memory_order_acquire) ||
        line->generation.load(std::memory_order_acquire) == interrupt->served.load(std::memory_order_acquire)) {
      continue;
    }
    std::unique_lock<std::mutex> serving(interrupt->serving, std::try_to_lock);
    if (!serving.owns_lock()) continue;  // its thread is at it
    std::uint64_t generation = 0;
    {
      std::lock_guard<std::mutex> guard(line->lock);
      if (interrupt->stop || !line->asserted || line->generation == interrupt->served) continue;
      generation = line->generation;
    }
    SetProcessorDpcQueue(&interrupt->dpcs);
    Serve(interrupt, generation);
    SetProcessorDpcQueue(nullptr);
  }
}

namespace {

// The lines raised on this thread under a deferral whose interrupt threads
// have not been woken for it yet.
constexpr std::size_t kMostDeferredLines = 8;
thread_local unsigned deferralDepth = 0;
thread_local std::size_t deferredCount = 0;
thread_local LineState* deferredLines[kMostDeferredLines];

// True when the wake-up is left to the end of the thread's deferral.
bool DeferWake(LineState* line) {
  if (deferralDepth == 0) return false;
  for (std::size_t i = 0; i < deferredCount; ++i) {
    if (deferredLines[i] == line) return true;
  }
  if (deferredCount == kMostDeferredLines) return false;
  deferredLines[deferredCount++] = line;
  return true;
}

}  // namespace

void WakeDeferredInterruptThreads() {
  // Taken first: a wake-up may not come back here.
  const std::size_t count = std::exchange(deferredCount, 0);
  for (std::size_t i = 0; i < count; ++i) {
    // The line rose under its lock, so the thread's check of its predicate
    // has either seen that or is followed by this wake-up.
    deferredLines[i]->changed.notify_all();
  }
}

InterruptWakeDeferral::InterruptWakeDeferral() { ++deferralDepth; }

InterruptWakeDeferral::~InterruptWakeDeferral() {
  if (--deferralDepth != 0 || deferredCount == 0) return;
  // Out of the deferral nothing is added to the list, and a routine that
  // stalls while it is served finds it empty.
  const std::size_t count = std::exchange(deferredCount, 0);
  ServePendingInterrupts();
  // What is still asserted was not ours to serve (its thread or another
  // waiter is at it, or the routine did not claim it): its thread decides.
  for (std::size_t i = 0; i < count; ++i) {
    if (deferredLines[i]->asserted.load(std::memory_order_acquire)) deferredLines[i]->changed.notify_all();
  }
}

// Only a rising line can give an interrupt thread something to do, so a
// falling one wakes nobody: a thread that waits out a stuck line looks
// again on its own.
void LineState::SetLevel(bool level) {
  bool rose;
  {
    std::lock_guard<std::mutex> guard(lock);
    rose = level && !asserted;
    if (rose) generation++;
    asserted = level;
  }
  if (rose && !DeferWake(this)) changed.notify_all();
}

void RegisterVector(ULONG vector, LineState* line) {
  std::lock_guard<std::mutex> guard(vectorLock);
  Vectors()[vector] = line;
}

void UnregisterVector(ULONG vector) {
  std::lock_guard<std::mutex> guard(vectorLock);
  Vectors().erase(vector);
}

}  // namespace tk::kernel::detail

NTSTATUS IoConnectInterrupt(PKINTERRUPT* interruptObject, PKSERVICE_ROUTINE serviceRoutine,
                            PVOID serviceContext, PKSPIN_LOCK /*spinLock*/, ULONG vector, KIRQL irql,
                            KIRQL synchronizeIrql, KINTERRUPT_MODE interruptMode,
                            BOOLEAN shareVector, KAFFINITY /*processorEnableMask*/,
                            BOOLEAN /*floatingSave*/) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoConnectInterrupt");
  if (interruptObject == nullptr || serviceRoutine == nullptr) return STATUS_INVALID_PARAMETER;
  if (irql <= DISPATCH_LEVEL || irql > HIGH_LEVEL || synchronizeIrql < irql)
    return STATUS_INVALID_PARAMETER;
  LineState* line;
  {
    std::lock_guard<std::mutex> guard(vectorLock);
    auto found = Vectors().find(vector);
    if (found == Vectors().end()) return STATUS_INVALID_PARAMETER;
    line = found->second;
  }
  line->connectedMode = interruptMode;
  line->connectedShared = shareVector != FALSE;
  auto* interrupt = new KINTERRUPT;
  interrupt->routine = serviceRoutine;
  interrupt->context = serviceContext;
  interrupt->irql = irql;
  interrupt->vector = vector;
  interrupt->line = line;
  interrupt->thread = std::thread(ServeInterrupts, interrupt);
  {
    std::unique_lock<std::shared_mutex> guard(connectedLock);
    Connected().push_back(interrupt);
  }
  GlobalCounters().interrupts++;
  *interruptObject = interrupt;
  return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(PKINTERRUPT interruptObject) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoDisconnectInterrupt");
  {
    // No waiter serves it from here on.
    std::unique_lock<std::shared_mutex> guard(connectedLock);
    auto& connected = Connected();
    connected.erase(std::remove(connected.begin(), connected.end(), interruptObject), connected.end());
  }
  {
    std::lock_guard<std::mutex> guard(interruptObject->line->lock);
    interruptObject->stop = true;
    interruptObject->stopRequested = true;
  }
  interruptObject->line->changed.notify_all();
  interruptObject->thread.join();
  delete interruptObject;
  GlobalCounters().interrupts--;
}

BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE synchronizeRoutine,
                               PVOID synchronizeContext) {
  if (interrupt == nullptr || synchronizeRoutine == nullptr) {
    tk::kernel::ReportViolation("KeSynchronizeExecution without an interrupt object or routine");
    return FALSE;
  }
  RequireIrqlAtMost(interrupt->irql, "KeSynchronizeExecution");
  KIRQL old;
  KeRaiseIrql(interrupt->irql, &old);
  BOOLEAN result;
  {
    std::lock_guard<std::mutex> routine(interrupt->routineLock);
    result = synchronizeRoutine(synchronizeContext);
    CheckPostedWrites("a synchronize routine");
  }
  KeLowerIrql(old);
  return result;
}
