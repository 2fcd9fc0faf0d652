// The board host's transfer buffers: each connection has one, grown on
// demand and charged to the server's budget for as long as it is mapped.
// When a connection ends its buffer goes to the server's spares, so the next
// client (a new loader process opens a new connection) finds warm pages
// instead of faulting in fresh ones for every large transfer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/device_server.h"
#include "platform/large_buffer.h"

namespace tk::platform::detail {

// Idle buffers kept for later connections; what they hold stays charged to
// the budget, and is handed back when a request needs the room.
class SpareBuffers {
 public:
  // At most this many buffers, each at most kLargestKept bytes.
  static constexpr std::size_t kCount = 2;
  static constexpr std::size_t kLargestKept = 64u << 20;

  explicit SpareBuffers(TransferBudget& budget) : budget_(budget) {}
  ~SpareBuffers() { Drain(); }
  SpareBuffers(const SpareBuffers&) = delete;
  SpareBuffers& operator=(const SpareBuffers&) = delete;

  // The smallest spare of at least `size` bytes, or an empty buffer.
  LargeBuffer Take(std::size_t size);
  // Keeps the buffer if it is small enough and the budget still leaves room
  // for `reserve` bytes; otherwise frees it and releases its charge.
  void Give(LargeBuffer buffer, std::size_t reserve);
  // Frees every spare and releases the charges.
  void Drain();
  TransferBudget& budget() { return budget_; }

 private:
  TransferBudget& budget_;
  std::mutex mutex_;
  std::vector<LargeBuffer> kept_;
};

// One connection's buffer. Never null once reserved, so that handlers may
// pass even an empty span's pointer on.
class TransferBuffer {
 public:
  enum class Result { kReady, kNoRoom, kNoMemory };

  // `reserve` is the largest transfer: an idle buffer is only kept while the
  // budget leaves room for one beside it.
  TransferBuffer(SpareBuffers& spares, std::size_t reserve) : spares_(spares), reserve_(reserve) {}
  ~TransferBuffer() { Free(); }
  TransferBuffer(const TransferBuffer&) = delete;
  TransferBuffer& operator=(const TransferBuffer&) = delete;

  // Room for size bytes; waits for the budget at most until the deadline.
  Result Reserve(std::size_t size, std::chrono::steady_clock::time_point deadline);
  std::span<std::uint8_t> First(std::size_t size) { return {buffer_.data(), size}; }
  // After a request: the buffer is kept for the next one unless it is very
  // large or would leave the budget without room for a largest transfer.
  void Trim();

 private:
  void Free();

  SpareBuffers& spares_;
  std::size_t reserve_;
  LargeBuffer buffer_;
};

}  // namespace tk::platform::detail
