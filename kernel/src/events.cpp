// Events, waits, stalls and barriers.
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "brief_poll.h"
#include "kernel_state.h"

namespace {

bool TryConsume(KEVENT* event) {
  if (event->Type == SynchronizationEvent) {
    LONG expected = 1;
    return event->State.compare_exchange_strong(expected, 0);
  }
  return event->State.load(std::memory_order_acquire) != 0;
}

inline void CpuRelax() { __builtin_ia32_pause(); }

// The setter holds the event's lock while it signals: taking the lock once
// more means it is done with the event, which the waiter may now destroy.
NTSTATUS Satisfied(KEVENT* event) {
  tk::kernel::detail::LockSoon(event->Lock);
  return STATUS_SUCCESS;
}

}  // namespace

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  event->Type = type;
  event->State.store(state ? 1 : 0);
}

LONG KeSetEvent(PKEVENT event, LONG /*increment*/, BOOLEAN /*wait*/) {
  tk::kernel::detail::RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent");
  std::lock_guard<std::mutex> guard(event->Lock);
  LONG previous = event->State.exchange(1);
  event->Changed.notify_all();
  return previous;
}

void KeClearEvent(PKEVENT event) { event->State.store(0); }

LONG KeReadStateEvent(PKEVENT event) { return event->State.load(); }

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON /*reason*/, KPROCESSOR_MODE /*mode*/,
                               BOOLEAN /*alertable*/, PLARGE_INTEGER timeout) {
  auto* event = static_cast<KEVENT*>(object);
  const bool poll = timeout != nullptr && timeout->QuadPart == 0;
  if (!poll) tk::kernel::detail::RequireIrqlAtMost(APC_LEVEL, "KeWaitForSingleObject");
  if (TryConsume(event)) return Satisfied(event);
  if (poll) return STATUS_TIMEOUT;

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (timeout != nullptr) {
    if (timeout->QuadPart > 0) {
      tk::kernel::ReportViolation("KeWaitForSingleObject with an absolute time-out");
      return STATUS_INVALID_PARAMETER;
    }
    deadline = Clock::now() + std::chrono::nanoseconds(-timeout->QuadPart * 100);
  }
  // Whoever sets the event may need an interrupt this thread raised.
  tk::kernel::detail::WakeDeferredInterruptThreads();
  // Completions usually arrive within microseconds: poll before sleeping.
  if (tk::kernel::detail::PollBriefly([&] { return TryConsume(event); })) return Satisfied(event);
  std::unique_lock<std::mutex> lock(event->Lock);
  for (;;) {
    if (TryConsume(event)) return STATUS_SUCCESS;
    if (deadline) {
      if (event->Changed.wait_until(lock, *deadline) == std::cv_status::timeout)
        return TryConsume(event) ? STATUS_SUCCESS : STATUS_TIMEOUT;
    } else {
      event->Changed.wait(lock);
    }
  }
}

void KeStallExecutionProcessor(ULONG microseconds) {
  tk::kernel::detail::WakeDeferredInterruptThreads();
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  while (std::chrono::steady_clock::now() < end) CpuRelax();
}
