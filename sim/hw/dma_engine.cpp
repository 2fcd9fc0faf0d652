/*
 * Runs a whole transfer inside the register write that starts it. The hook stores the command and
 * calls RunPiece, which walks the descriptors in register space and has MoveDescriptor copy each
 * one's bytes between host and bus memory. The first failure ends the walk. The outcome is then
 * written back to registers before the interrupt logic is signalled, unless a fault switch or a
 * hold keeps the signal back.
 */
#include "hw/dma_engine.h"

#include <algorithm>
#include <utility>

namespace tk::sim::hw {

DmaEngine::DmaEngine(RegisterFile& registers, BoardBus& bus, InterruptLogic& interrupts, FaultSwitches& faults)
    : registers_(registers), bus_(bus), interrupts_(interrupts), faults_(faults) {
  registers_.OnWrite(kDmaControl, [this](std::uint32_t offset, std::uint32_t value) {
    // The hook replaces the plain store, so the value has to be stored here to be readable later.
    registers_.Poke(offset, value);
    if (value & 1) RunPiece(value);  // bit 0 runs the engine
  });
}

// Waits for a descriptor in progress, so once this returns the engine no longer uses the previous
// port; a null port makes later non-empty descriptors fail with a bus error.
void DmaEngine::Connect(kernel::HostMemoryPort* host) {
  std::lock_guard<std::mutex> guard(hostLock_);
  host_ = host;
}

std::uint32_t DmaEngine::PiecesRun() const { return piecesRun_.load(); }

// Moves one descriptor's bytes; returns 0 or the status bits of a failure.
std::uint32_t DmaEngine::MoveDescriptor(std::uint32_t descriptor, bool toHost) {
  auto word = [&](unsigned i) { return registers_.Peek(descriptor + 4 * i); };
  const std::uint32_t count = word(kWordControl) & kControlCountMask;
  const std::uint64_t hostAddress = word(kWordHostLow) | static_cast<std::uint64_t>(word(kWordHostHigh)) << 32;
  const std::uint32_t boardAddress = word(kWordBoardAddress);
  if (bus_.Memory().Span(boardAddress, count) == nullptr) return kStatusBusError;
  if (count == 0) return 0;  // the count field reads 0: nothing moves
  trace::Scope span(track_, toHost ? "DMA to host" : "DMA to board");
  std::lock_guard<std::mutex> guard(hostLock_);  // host_ stays valid while the bytes move
  if (host_ == nullptr) return kStatusBusError;
  bool moved = false;
  if (toHost) {
    // Memory nobody wrote goes out as zeros, without making its pages.
    static const std::uint8_t kZeros[4096] = {};
    moved = bus_.Memory().ForEachRun(boardAddress, count,
                               [&](std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
                                 if (bytes != nullptr) return host_->WriteHost(hostAddress + offset, bytes, length);
                                 // A run of 10000 unwritten bytes goes out as 4096, 4096 and 1808.
                                 for (std::size_t done = 0; done < length;) {
                                   const std::size_t piece = std::min(length - done, sizeof kZeros);
                                   if (!host_->WriteHost(hostAddress + offset + done, kZeros, piece)) return false;
                                   done += piece;
                                 }
                                 return true;
                               });
  } else {
    moved = bus_.WriteInPlace(boardAddress, count,
                              [&](std::uint8_t* bytes) { return host_->ReadHost(hostAddress, bytes, count); });
  }
  span.End({{"bytes", count}, {"board address", boardAddress}, {"moved", moved ? 1 : 0}});
  return moved ? 0 : kStatusBusError;
}

void DmaEngine::RunPiece(std::uint32_t command) {
  const bool toHost = command == kDmaRunToHost;
  const std::uint32_t pieceNumber = ++piecesRun_;
  for (std::uint32_t status : kDmaStatus) registers_.Poke(status, 0);

  std::uint32_t failure = 0;
  std::uint32_t descriptor = registers_.Peek(kDmaDescriptorAddress);
  std::uint32_t last = descriptor;
  for (std::uint32_t steps = 0;; ++steps) {
    // The step limit ends a chain that loops back on itself, and subtracting the size from the
    // table end avoids overflow for a descriptor near the top of the address range.
    if (steps == kDescriptorCount || descriptor < kDescriptorTable ||
        descriptor > kDescriptorTableEnd - kDescriptorSize || descriptor % kDescriptorSize != 0) {
      failure = kStatusChainError;
      break;
    }
    last = descriptor;
    failure = MoveDescriptor(descriptor, toHost);
    if (failure != 0) break;
    const std::uint32_t control = registers_.Peek(descriptor + 4 * kWordControl);
    if (control & kControlLast) break;
    if (!(control & kControlChain)) {
      failure = kStatusChainError;
      break;
    }
    descriptor = registers_.Peek(descriptor + 4 * kWordNext);
  }
  // The bytes have moved by now; a real failure keeps its own status bits.
  if (failure == 0 && faults_.engineErrorOnPiece == pieceNumber) failure = kStatusInjectedError;

  // The last descriptor reached gets the completion word; a start address outside the table gets
  // none.
  if (last >= kDescriptorTable && last <= kDescriptorTableEnd - kDescriptorSize)
    registers_.Poke(last + 4 * kWordCompletion, failure == 0 ? kCompletionDone : kCompletionFailed);
  registers_.Poke(kDmaStatus[0], failure);
  if (faults_.engineNeverSignals) return;
  {
    // Checking and keeping under one lock means a release cannot slip in between and leave the
    // signal kept with nobody to send it.
    std::lock_guard<std::mutex> guard(holdLock_);
    if (holding_) {
      signalKept_ = true;
      return;
    }
  }
  interrupts_.Signal();
}

void DmaEngine::HoldSignals(bool hold) {
  bool signal = false;
  {
    std::lock_guard<std::mutex> guard(holdLock_);
    holding_ = hold;
    // One flag, not a count: three pieces ending while held give one signal.
    if (!hold) signal = std::exchange(signalKept_, false);
  }
  if (signal) interrupts_.Signal();
}

}  // namespace tk::sim::hw
