// Interrupt objects. Each connected object has a thread of its own that waits
// for its line and calls the service routine at the object's IRQL, then runs
// the DPCs the routine queued. A line that stays asserted after an unclaimed
// interrupt is offered again only at a throttled rate, so a stuck line neither
// spins the machine nor hides a later interrupt of the device.
#include <chrono>
#include <string>

#include "brief_poll.h"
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

void ServeInterrupts(KINTERRUPT* interrupt) {
  SetProcessorDpcQueue(&interrupt->dpcs);
  LineState* line = interrupt->line;
  std::uint64_t served = 0;
  bool lastClaimed = false;
  for (;;) {
    // The interrupts of one transfer follow each other closely: poll a little
    // before sleeping on the line.
    PollBriefly([&] {
      return (line->asserted.load(std::memory_order_acquire) &&
              (line->generation.load(std::memory_order_acquire) != served || lastClaimed)) ||
             interrupt->stopRequested.load(std::memory_order_acquire);
    });
    {
      std::unique_lock<std::mutex> lock = LockSoon(line->lock);
      const auto fresh = [&] {
        return interrupt->stop || (line->asserted && (line->generation != served || lastClaimed));
      };
      // A line left asserted after an unclaimed interrupt is offered again,
      // but only every kStuckLineRetry, so that it cannot monopolise the thread.
      while (!fresh()) {
        if (line->asserted) {
          if (!line->changed.wait_for(lock, kStuckLineRetry, fresh) && line->asserted) break;
        } else {
          line->changed.wait(lock);
        }
      }
      if (interrupt->stop) break;
      served = line->generation;
    }
    KIRQL old;
    KeRaiseIrql(interrupt->irql, &old);
    lastClaimed = interrupt->routine(interrupt, interrupt->context) != FALSE;
    CheckPostedWrites("an interrupt service routine");
    KeLowerIrql(DISPATCH_LEVEL);
    (lastClaimed ? line->claimed : line->unclaimed)++;
    DrainDpcs(&interrupt->dpcs);
    KeLowerIrql(old);
  }
  DrainDpcs(&interrupt->dpcs);
  SetProcessorDpcQueue(nullptr);
}

}  // namespace

void LineState::SetLevel(bool level) {
  {
    std::lock_guard<std::mutex> guard(lock);
    if (level && !asserted) generation++;
    asserted = level;
  }
  changed.notify_all();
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
  GlobalCounters().interrupts++;
  *interruptObject = interrupt;
  return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(PKINTERRUPT interruptObject) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoDisconnectInterrupt");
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
