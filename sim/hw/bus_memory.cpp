#include "hw/bus_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tk::sim::hw {
namespace {

// Entries of /proc/self/pagemap: one 64-bit word per page.
constexpr std::uint64_t kPagePresent = 1ULL << 63;
constexpr std::uint64_t kPageSwapped = 1ULL << 62;
constexpr std::uint64_t kLookUpBatch = 512;  // pages asked for at once

}  // namespace

BusMemory::BusMemory() : known_(new std::atomic<std::uint64_t>[kPageCount / 64]()) {
  void* reserved = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<std::uint8_t*>(reserved);
  // Large pages where the system allows them: block transfers over bus memory
  // then miss the TLB far less. Untouched memory stays unbacked either way,
  // as long as nothing reads it through a pointer (see the header).
  madvise(base_, kSize, MADV_HUGEPAGE);
  page_map_ = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
}

BusMemory::~BusMemory() {
  if (page_map_ >= 0) ::close(page_map_);
  munmap(base_, kSize);
}

std::uint8_t* BusMemory::Span(std::uint64_t address, std::uint64_t length) {
  if (address > kSize || length > kSize - address) return nullptr;
  return base_ + address;
}

std::uint32_t BusMemory::Read32(std::uint32_t address) const {
  auto* word = reinterpret_cast<std::uint32_t*>(base_ + (address & ~3U));
  return std::atomic_ref<std::uint32_t>(*word).load(std::memory_order_acquire);
}

std::uint32_t BusMemory::Peek32(std::uint32_t address) const {
  return PageExists(address) ? Read32(address) : 0;
}

void BusMemory::Write32(std::uint32_t address, std::uint32_t value) {
  auto* word = reinterpret_cast<std::uint32_t*>(base_ + (address & ~3U));
  std::atomic_ref<std::uint32_t>(*word).store(value, std::memory_order_release);
  MarkWritten(address & ~3U, 4);
}

void BusMemory::MarkWritten(std::uint64_t address, std::uint64_t length) {
  if (length == 0) return;
  for (std::uint64_t page = address / kPageSize; page <= (address + length - 1) / kPageSize; ++page) {
    std::atomic<std::uint64_t>& bits = known_[page / 64];
    const std::uint64_t bit = 1ULL << (page % 64);
    if ((bits.load(std::memory_order_relaxed) & bit) == 0) bits.fetch_or(bit, std::memory_order_relaxed);
  }
}

void BusMemory::LookUp(std::uint64_t first, std::uint64_t count, bool* exists) const {
  std::uint64_t unknown_from = count;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t page = first + i;
    exists[i] = (known_[page / 64].load(std::memory_order_relaxed) >> (page % 64)) & 1;
    if (!exists[i] && unknown_from == count) unknown_from = i;
  }
  if (unknown_from == count) return;
  if (page_map_ < 0) {
    // Without the page table every page counts as made: correct, only not frugal.
    std::fill(exists, exists + count, true);
    return;
  }
  const std::uint64_t base_page = reinterpret_cast<std::uintptr_t>(base_) / kPageSize;
  std::uint64_t entries[kLookUpBatch];
  for (std::uint64_t done = unknown_from; done < count;) {
    const std::uint64_t batch = std::min(kLookUpBatch, count - done);
    const auto bytes = static_cast<std::size_t>(batch * sizeof(std::uint64_t));
    const auto at = static_cast<off_t>((base_page + first + done) * sizeof(std::uint64_t));
    if (::pread(page_map_, entries, bytes, at) != static_cast<ssize_t>(bytes)) {
      std::fill(exists + done, exists + count, true);
      return;
    }
    for (std::uint64_t i = 0; i < batch; ++i) {
      if (exists[done + i]) continue;
      if (entries[i] & (kPagePresent | kPageSwapped)) {
        exists[done + i] = true;
        const std::uint64_t page = first + done + i;
        known_[page / 64].fetch_or(1ULL << (page % 64), std::memory_order_relaxed);
      }
    }
    done += batch;
  }
}

bool BusMemory::PageExists(std::uint64_t address) const {
  if (address >= kSize) return false;
  bool exists = false;
  LookUp(address / kPageSize, 1, &exists);
  return exists;
}

bool BusMemory::ForEachRun(std::uint64_t address, std::size_t length, const RunVisitor& visit) const {
  if (address > kSize || length > kSize - address) return false;
  std::uint64_t offset = 0;
  bool exists[kLookUpBatch];
  while (offset < length) {
    const std::uint64_t first = (address + offset) / kPageSize;
    const std::uint64_t last = (address + length - 1) / kPageSize;
    const std::uint64_t count = std::min(kLookUpBatch, last - first + 1);
    LookUp(first, count, exists);
    for (std::uint64_t i = 0; i < count && offset < length;) {
      // A run of pages that all exist or all do not.
      std::uint64_t j = i + 1;
      while (j < count && exists[j] == exists[i]) ++j;
      const std::uint64_t run_end = std::min<std::uint64_t>((first + j) * kPageSize, address + length);
      const std::uint64_t run_length = run_end - (address + offset);
      if (!visit(offset, exists[i] ? base_ + address + offset : nullptr, static_cast<std::size_t>(run_length))) {
        return false;
      }
      offset += run_length;
      i = j;
    }
  }
  return true;
}

bool BusMemory::Read(std::uint64_t address, void* destination, std::size_t length) const {
  auto* out = static_cast<std::uint8_t*>(destination);
  return ForEachRun(address, length, [&](std::uint64_t offset, const std::uint8_t* bytes, std::size_t run) {
    if (bytes != nullptr) {
      std::memcpy(out + offset, bytes, run);
    } else {
      std::memset(out + offset, 0, run);
    }
    return true;
  });
}

bool BusMemory::Write(std::uint64_t address, const void* source, std::size_t length) {
  std::uint8_t* span = Span(address, length);
  if (span == nullptr) return false;
  std::memcpy(span, source, length);
  MarkWritten(address, length);
  return true;
}

}  // namespace tk::sim::hw
