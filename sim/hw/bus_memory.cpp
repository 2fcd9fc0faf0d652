#include "hw/bus_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <new>

namespace tk::sim::hw {

BusMemory::BusMemory() {
  void* reserved = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<std::uint8_t*>(reserved);
  // Large pages where the system allows them: block transfers over bus memory
  // then miss the TLB far less. Untouched memory stays unbacked either way.
  madvise(base_, kSize, MADV_HUGEPAGE);
}

BusMemory::~BusMemory() { munmap(base_, kSize); }

std::uint8_t* BusMemory::Span(std::uint64_t address, std::uint64_t length) {
  if (address > kSize || length > kSize - address) return nullptr;
  return base_ + address;
}

std::uint32_t BusMemory::Read32(std::uint32_t address) const {
  auto* word = reinterpret_cast<std::uint32_t*>(base_ + (address & ~3U));
  return std::atomic_ref<std::uint32_t>(*word).load(std::memory_order_acquire);
}

void BusMemory::Write32(std::uint32_t address, std::uint32_t value) {
  auto* word = reinterpret_cast<std::uint32_t*>(base_ + (address & ~3U));
  std::atomic_ref<std::uint32_t>(*word).store(value, std::memory_order_release);
}

bool BusMemory::Read(std::uint64_t address, void* destination, std::size_t length) {
  std::uint8_t* span = Span(address, length);
  if (span == nullptr) return false;
  std::memcpy(destination, span, length);
  return true;
}

bool BusMemory::Write(std::uint64_t address, const void* source, std::size_t length) {
  std::uint8_t* span = Span(address, length);
  if (span == nullptr) return false;
  std::memcpy(span, source, length);
  return true;
}

}  // namespace tk::sim::hw
