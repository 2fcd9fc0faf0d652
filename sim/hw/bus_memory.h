// The board's 4 GiB bus address space, shared by everything on the board (DMA
// engine, aperture, cores, debug link). Reserved at once; pages appear when
// first touched, and memory never written reads 0.
#pragma once

#include <cstddef>
#include <cstdint>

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
  // and is aligned down to a word.
  std::uint32_t Read32(std::uint32_t address) const;
  void Write32(std::uint32_t address, std::uint32_t value);

  bool Read(std::uint64_t address, void* destination, std::size_t length);
  bool Write(std::uint64_t address, const void* source, std::size_t length);

 private:
  std::uint8_t* base_;
};

}  // namespace tk::sim::hw
