// The one way to write board memory from outside a core: the bus memory
// together with the window decoder of the words with side effects. Every
// write through it tells the decoder, so a start or a reset written by the
// host's aperture, by DMA, by the debug link or by a core's register window
// is acted on at once, whoever wrote it; and then the bus's listener (the
// monitor, whose waiting cores look again at once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <mutex>
#include <thread>

#include "hw/bus_memory.h"
#include "hw/window_decoder.h"

namespace tk::sim::hw {

// Told after every write through the bus.
class BusListener {
 public:
  virtual void BusWritten() = 0;

 protected:
  ~BusListener() = default;
};

// Told before a write through the bus, with the bytes it will write, on the
// writer's thread.
class WriteWatch {
 public:
  virtual void Writing(std::uint64_t address, std::uint64_t length) = 0;

 protected:
  ~WriteWatch() = default;
};

class BoardBus {
 public:
  BoardBus(BusMemory& memory, const WindowDecoder& decoder) : memory_(memory), decoder_(decoder) {}
  BoardBus(const BoardBus&) = delete;
  BoardBus& operator=(const BoardBus&) = delete;

  // The memory itself: for reads, and for the cores, which map it.
  BusMemory& Memory() const { return memory_; }

  // Sets (or with null, removes) the one listener; returns once no call to
  // an earlier listener is in progress.
  void Listen(BusListener* listener) {
    std::lock_guard<std::mutex> guard(listenerLock_);
    listener_ = listener;
  }

  // Sets (or with null, removes) the one write watch; returns once no call
  // to an earlier one is in progress. Without one a write costs one load more.
  void WatchWrites(WriteWatch* watch) {
    watch_.store(watch, std::memory_order_seq_cst);
    while (watching_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  }

  void Write32(std::uint32_t address, std::uint32_t value) {
    Before(address & ~3u, 4);
    memory_.Write32(address, value);
    decoder_.Wrote(address & ~3u, 4);
    Tell();
  }
  // False, and nothing written, if the range leaves the space.
  bool Write(std::uint64_t address, const void* source, std::size_t length) {
    Before(address, length);
    if (!memory_.Write(address, source, length)) return false;
    decoder_.Wrote(address, length);
    Tell();
    return true;
  }
  // Hands the memory of [address, address + length) to `fill`, which writes
  // it in place (a transfer straight from the host) and returns whether it
  // did; the decoder hears of the bytes once they are there. False if the
  // range leaves the space or `fill` failed.
  template <typename Fill>
  bool WriteInPlace(std::uint64_t address, std::uint64_t length, Fill&& fill) {
    std::uint8_t* bytes = memory_.Span(address, length);
    if (bytes == nullptr) return false;
    Before(address, length);
    if (!fill(bytes)) return false;
    decoder_.Wrote(address, length);
    Tell();
    return true;
  }

 private:
  void Before(std::uint64_t address, std::uint64_t length) {
    if (watch_.load(std::memory_order_acquire) == nullptr) return;
    watching_.fetch_add(1, std::memory_order_seq_cst);
    if (WriteWatch* watch = watch_.load(std::memory_order_seq_cst)) watch->Writing(address, length);
    watching_.fetch_sub(1, std::memory_order_seq_cst);
  }

  void Tell() {
    std::lock_guard<std::mutex> guard(listenerLock_);
    if (listener_ != nullptr) listener_->BusWritten();
  }

  BusMemory& memory_;
  const WindowDecoder& decoder_;
  std::mutex listenerLock_;
  BusListener* listener_ = nullptr;
  std::atomic<WriteWatch*> watch_{nullptr};
  std::atomic<unsigned> watching_{0};  // calls to the watch in progress
};

}  // namespace tk::sim::hw
