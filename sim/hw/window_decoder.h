// The board's decoder of words with side effects (start registers, the reset
// register, the init code's start word). Parts of the board claim their words
// while the board is built; the decoder is then frozen and read without a lock.
// Every path that writes bus memory (aperture, DMA, the debug link, a core's
// store to a register window) reports the bytes it wrote, so a start or reset
// written by any of them is acted on at once, on the writer's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tk::sim::hw {

class WindowDecoder {
 public:
  // Called with the bus address of each claimed word that a write touched.
  using Handler = std::function<void(std::uint32_t word_address)>;

  // Claims the words of [begin, begin + length). Throws std::logic_error on an
  // overlap with an earlier claim, a misaligned claim or a claim after Freeze().
  void Claim(std::uint32_t begin, std::uint32_t length, Handler handler);
  void Freeze();
  bool Frozen() const { return frozen_; }

  // The bytes [address, address + length) of bus memory were written.
  void Wrote(std::uint64_t address, std::uint64_t length) const;

  // The claimed ranges, [begin, end) in address order once frozen: a core
  // maps them as register words, so that its stores are seen too.
  struct Range {
    std::uint64_t begin;
    std::uint64_t end;
  };
  std::vector<Range> Claims() const;

 private:
  struct Window {
    std::uint64_t begin;
    std::uint64_t end;
    Handler handler;
  };
  std::vector<Window> windows_;  // sorted by begin once frozen
  bool frozen_ = false;
};

}  // namespace tk::sim::hw
