// Waits until a predicate holds, with a generous bound (30 seconds, longer in
// the sanitizer builds) that only a predicate that never holds reaches.
#pragma once

#include <chrono>
#include <thread>

#include "wait_scale.h"

namespace tk::test {

template <typename Predicate>
bool Eventually(Predicate predicate) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30) * kWaitScale;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tk::test
