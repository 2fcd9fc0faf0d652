/*
 * Hands out and takes back transfer buffers while keeping the budget's charge in step with them.
 * Reserve tries the buffer already held, then a spare, and only then acquires budget for a new
 * one; Trim and the destructor pass a buffer back through Give. A spare stays charged while it
 * waits, so a buffer from Take needs no new Acquire.
 */
#include "transfer_buffer.h"

#include <algorithm>
#include <utility>

namespace tk::platform::detail {

LargeBuffer SpareBuffers::Take(std::size_t size) {
  std::lock_guard lock(mutex_);
  auto best = kept_.end();
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->size() >= size && (best == kept_.end() || it->size() < best->size())) best = it;
  }
  if (best == kept_.end()) return {};
  LargeBuffer taken = std::move(*best);
  kept_.erase(best);
  return taken;
}

void SpareBuffers::Give(LargeBuffer buffer, std::size_t reserve) {
  if (!buffer) return;
  std::lock_guard lock(mutex_);
  if (buffer.size() <= kLargestKept && budget_.LeavesRoom(reserve)) {
    kept_.push_back(std::move(buffer));
    if (kept_.size() <= kCount) return;
    // Too many: the smallest goes.
    auto smallest = std::min_element(kept_.begin(), kept_.end(),
                                     [](const LargeBuffer& a, const LargeBuffer& b) { return a.size() < b.size(); });
    // The evicted spare takes the place of the argument, so the code below frees whichever buffer
    // is not kept.
    buffer = std::move(*smallest);
    kept_.erase(smallest);
  }
  const std::size_t size = buffer.size();
  // Freed before its charge is released, so that the budget does not offer room that is still
  // occupied.
  buffer = LargeBuffer();
  budget_.Release(size);
}

void SpareBuffers::Drain() {
  std::vector<LargeBuffer> kept;
  {
    // The lock covers only the swap; freeing the buffers happens outside it.
    std::lock_guard lock(mutex_);
    kept.swap(kept_);
  }
  for (auto& buffer : kept) {
    const std::size_t size = buffer.size();
    buffer = LargeBuffer();
    budget_.Release(size);
  }
}

TransferBuffer::Result TransferBuffer::Reserve(std::size_t size, std::chrono::steady_clock::time_point deadline) {
  // A request for 0 bytes becomes 1, so that a real buffer stands behind an empty span.
  size = std::max<std::size_t>(size, 1);
  if (size <= buffer_.size()) return Result::kReady;
  Free();  // what this connection holds is not in its own way
  buffer_ = spares_.Take(size);
  if (buffer_) return Result::kReady;
  TransferBudget& budget = spares_.budget();
  // Idle spares give way to a request that needs their room.
  if (!budget.LeavesRoom(size)) spares_.Drain();
  if (!budget.Acquire(size, deadline)) return Result::kNoRoom;
  buffer_ = LargeBuffer(size);
  if (!buffer_) {
    budget.Release(size);
    return Result::kNoMemory;
  }
  return Result::kReady;
}

void TransferBuffer::Trim() {
  if (buffer_.size() > SpareBuffers::kLargestKept || !spares_.budget().LeavesRoom(reserve_)) Free();
}

void TransferBuffer::Free() { spares_.Give(std::move(buffer_), reserve_); }

}  // namespace tk::platform::detail
