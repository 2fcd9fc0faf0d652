/*
 * Turns the end of a DMA piece into register state, a PCI status bit and a raised line, and undoes
 * the last two when the host clears the pending bit. The two write hooks are the host's half of
 * that handshake, Signal is the board's.
 */
#include "hw/interrupt_logic.h"

namespace tk::sim::hw {

InterruptLogic::InterruptLogic(RegisterFile& registers, ConfigSpace& config, FaultSwitches& faults)
    : registers_(registers), config_(config), faults_(faults) {
  registers_.OnWrite(kInterruptAcknowledge, [this](std::uint32_t, std::uint32_t value) {
    // Starts from the stored word, so the bits the host wrote are not themselves stored.
    std::uint32_t answer = registers_.Peek(kInterruptAcknowledge);
    if ((value & kAcknowledgeRequest) && !faults_.acknowledgeNeverSet) answer |= kAcknowledgeDone;
    registers_.Poke(kInterruptAcknowledge, answer);
  });
  registers_.OnWrite(kInterruptControl, [this](std::uint32_t, std::uint32_t value) {
    const bool wasPending = registers_.Peek(kInterruptControl) & kInterruptPending;
    registers_.Poke(kInterruptControl, value);
    // Among control writes, only a change from pending to clear drops the line; writing the bit as
    // 1 merely stores it.
    if (wasPending && !(value & kInterruptPending)) {
      config_.SetInterruptStatus(false);
      SetLine(false);
    }
  });
}

void InterruptLogic::Connect(kernel::InterruptLine* line) {
  std::lock_guard<std::mutex> guard(lock_);
  line_ = line;
}

void InterruptLogic::Signal() {
  // Everything the host's service routine reads is in place before the line rises.
  registers_.Poke(kInterruptAcknowledge, 0);
  if (!faults_.interruptFlagNeverSet) registers_.Poke(kInterruptFlag, 1);
  registers_.Poke(kInterruptControl, registers_.Peek(kInterruptControl) | kInterruptPending);
  config_.SetInterruptStatus(true);
  SetLine(true);
}

void InterruptLogic::DriveLine(bool asserted) { SetLine(asserted); }

void InterruptLogic::SetLine(bool asserted) {
  std::lock_guard<std::mutex> guard(lock_);
  if (line_ != nullptr) line_->SetLevel(asserted);
}

}  // namespace tk::sim::hw
