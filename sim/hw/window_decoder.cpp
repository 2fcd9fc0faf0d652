/*
 * Maps written bus bytes to the handlers of claimed words. Claims are collected and checked first,
 * then sorted by Freeze; Wrote relies on that order for its binary search and runs handlers
 * directly on the calling thread.
 */
#include "hw/window_decoder.h"

#include <algorithm>
#include <stdexcept>

namespace tk::sim::hw {

void WindowDecoder::Claim(std::uint32_t begin, std::uint32_t length, Handler handler) {
  if (frozen_) throw std::logic_error("window decoder: claim after the board was built");
  if (begin % 4 != 0 || length == 0 || length % 4 != 0) throw std::logic_error("window decoder: misaligned claim");
  // 64 bits wide, so a window reaching the top of the 32-bit space does not wrap to 0.
  const std::uint64_t end = std::uint64_t{begin} + length;
  for (const Window& window : windows_) {
    if (begin < window.end && window.begin < end) throw std::logic_error("window decoder: overlapping claims");
  }
  windows_.push_back({begin, end, std::move(handler)});
}

void WindowDecoder::Freeze() {
  // Since claims never overlap, sorting by begin also sorts the ends, which Wrote searches.
  std::sort(windows_.begin(), windows_.end(), [](const Window& a, const Window& b) { return a.begin < b.begin; });
  frozen_ = true;
}

std::vector<WindowDecoder::Range> WindowDecoder::Claims() const {
  std::vector<Range> claims;
  for (const Window& window : windows_) claims.push_back({window.begin, window.end});
  return claims;
}

void WindowDecoder::Wrote(std::uint64_t address, std::uint64_t length) const {
  if (length == 0) return;
  const std::uint64_t end = address + length;
  // The first window that ends after the write begins.
  auto window = std::upper_bound(windows_.begin(), windows_.end(), address,
                                 [](std::uint64_t value, const Window& w) { return value < w.end; });
  for (; window != windows_.end() && window->begin < end; ++window) {
    // Rounds down to the word: 2 bytes written at 0x1006 call the handler once, with 0x1004.
    const std::uint64_t first = std::max(window->begin, address & ~std::uint64_t{3});
    const std::uint64_t last = std::min(window->end, end);
    for (std::uint64_t word = first; word < last; word += 4) window->handler(static_cast<std::uint32_t>(word));
  }
}

}  // namespace tk::sim::hw
