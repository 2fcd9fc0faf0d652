/*
 * Keeps registers as words that threads may share without a lock, each access being a single
 * atomic load or store. Bus accesses look for a hook first and fall back to the word; the hook
 * maps are unlocked, so hooks must be in place before other threads use them.
 */
#include "hw/register_file.h"

#include <atomic>

namespace tk::sim::hw {

RegisterFile::RegisterFile(std::uint32_t length) : words_(length / 4, 0) {}

std::uint32_t RegisterFile::Peek(std::uint32_t offset) const {
  auto& word = const_cast<std::uint32_t&>(words_[offset / 4]);
  return std::atomic_ref<std::uint32_t>(word).load(std::memory_order_acquire);
}

void RegisterFile::Poke(std::uint32_t offset, std::uint32_t value) {
  // Pairs with the acquire load in Peek: a thread that sees this value also sees what was written
  // before it.
  std::atomic_ref<std::uint32_t>(words_[offset / 4]).store(value, std::memory_order_release);
}

std::uint32_t RegisterFile::Read(std::uint32_t offset) {
  if (auto hook = readHooks_.find(offset); hook != readHooks_.end()) return hook->second(offset);
  return Peek(offset);
}

void RegisterFile::Write(std::uint32_t offset, std::uint32_t value) {
  if (auto hook = writeHooks_.find(offset); hook != writeHooks_.end()) {
    hook->second(offset, value);
    return;
  }
  Poke(offset, value);
}

void RegisterFile::OnRead(std::uint32_t offset, ReadHook hook) { readHooks_[offset] = std::move(hook); }

void RegisterFile::OnWrite(std::uint32_t offset, WriteHook hook) { writeHooks_[offset] = std::move(hook); }

}  // namespace tk::sim::hw
