// The board's 4 GiB bus address space, shared by everything on the board (DMA
// engine, aperture, cores, debug link). Reserved at once; pages appear when
// first written, and memory never written reads 0.
//
// Touching a page through a pointer makes it, even for a read (and a large
// page at that, where the system gives them). So the reads of the host's
// paths (DMA to the host, aperture, debug link) go through Read, Peek32 and
// ForEachRun, which copy only pages that exist and give zeros for the rest
// without making them. Span hands out the memory itself, for those that
// must map it (the cores).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tk::sim::hw {

class BusMemory {
 public:
  static constexpr std::uint64_t kSize = 1ULL << 32;

  BusMemory();
  ~BusMemory();
  BusMemory(const BusMemory&) = delete;
  BusMemory& operator=(const BusMemory&) = delete;

  // The bytes [address, address + length), or null if the range leaves the space.
  std::uint8_t* Span(std::uint64_t address, std::uint64_t length);

  // Single 32-bit accesses, atomic against each other; the address wraps at 4 GiB
  // and is aligned down to a word. Read32 touches the page (for the cores'
  // own accesses); Peek32 reads 0 from a page that was never written and
  // leaves it unmade.
  std::uint32_t Read32(std::uint32_t address) const;
  std::uint32_t Peek32(std::uint32_t address) const;
  void Write32(std::uint32_t address, std::uint32_t value);

  // Copies [address, address + length); pages never written read 0 and are
  // not made. False if the range leaves the space.
  bool Read(std::uint64_t address, void* destination, std::size_t length) const;

  // Visits [address, address + length) in address order as runs: `bytes` is
  // the memory of a run of pages that exist, null for a run that was never
  // written (it reads 0). False if the range leaves the space or a visit
  // returned false.
  using RunVisitor = std::function<bool(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length)>;
  bool ForEachRun(std::uint64_t address, std::size_t length, const RunVisitor& visit) const;

  // Whether the page holding `address` exists (was written, by anyone).
  bool PageExists(std::uint64_t address) const;

  // Maps bus bytes [address, address + length) at `at` as well (page
  // aligned): the same memory at another host address, for a core that sees
  // it at addresses of its own. False if it cannot be mapped there.
  bool MapAt(void* at, std::uint64_t address, std::uint64_t length) const;

 private:
  // Block writes from outside the board's cores go through the BoardBus,
  // which tells the window decoder.
  friend class BoardBus;
  bool Write(std::uint64_t address, const void* source, std::size_t length);

  static constexpr std::uint64_t kPageSize = 4096;
  static constexpr std::uint64_t kPageCount = kSize / kPageSize;

  void MarkWritten(std::uint64_t address, std::uint64_t length);
  // Pages [first, first + count) exist: asks the system for the ones we have
  // not yet seen written, without touching them.
  void LookUp(std::uint64_t first, std::uint64_t count, bool* exists) const;

  std::uint8_t* base_;
  int file_ = -1;  // the memory file behind base_
  // Pages known to exist: once made, a page stays (swapped or not).
  std::unique_ptr<std::atomic<std::uint64_t>[]> known_;
};

}  // namespace tk::sim::hw
