#include "hw/bus_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace tk::sim::hw {
namespace {

constexpr std::uint64_t kLookUpBatch = 512;  // pages asked for at once

}  // namespace

BusMemory::BusMemory() : known_(new std::atomic<std::uint64_t>[kPageCount / 64]()) {
  // A memory file rather than anonymous memory: the cores map parts of it a
  // second time at their own addresses, and the file knows which of its
  // pages hold data whichever mapping wrote them.
  file_ = ::memfd_create("tk40912-bus-memory", MFD_CLOEXEC);
  if (file_ < 0 || ::ftruncate(file_, static_cast<off_t>(kSize)) != 0) {
    if (file_ >= 0) ::close(file_);
    throw std::bad_alloc();
  }
  void* reserved = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, file_, 0);
  if (reserved == MAP_FAILED) {
    ::close(file_);
    throw std::bad_alloc();
  }
  base_ = static_cast<std::uint8_t*>(reserved);
  // Large pages where the system allows them for shared memory: block
  // transfers then miss the TLB far less.
  madvise(base_, kSize, MADV_HUGEPAGE);
}

BusMemory::~BusMemory() {
  munmap(base_, kSize);
  ::close(file_);
}

bool BusMemory::MapAt(void* at, std::uint64_t address, std::uint64_t length) const {
  if (address > kSize || length > kSize - address || address % kPageSize != 0 || length % kPageSize != 0) {
    return false;
  }
  void* mapped = mmap(at, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_NORESERVE, file_,
                      static_cast<off_t>(address));
  return mapped == at;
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
  // The file's data runs: a page written through any mapping is data, a
  // page never written is a hole (also once swapped out, it stays data).
  const std::uint64_t end = (first + count) * kPageSize;
  std::uint64_t at = (first + unknown_from) * kPageSize;
  while (at < end) {
    const off_t data = ::lseek(file_, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) return;  // no data after `at`
      // Without the answer every page counts as made: correct, only not frugal.
      std::fill(exists + unknown_from, exists + count, true);
      return;
    }
    if (static_cast<std::uint64_t>(data) >= end) return;
    const off_t hole = ::lseek(file_, data, SEEK_HOLE);
    const std::uint64_t data_end = hole < 0 ? end : std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), end);
    for (std::uint64_t page = static_cast<std::uint64_t>(data) / kPageSize; page * kPageSize < data_end; ++page) {
      exists[page - first] = true;
      known_[page / 64].fetch_or(1ULL << (page % 64), std::memory_order_relaxed);
    }
    at = data_end;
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
