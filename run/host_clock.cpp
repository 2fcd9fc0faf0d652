/*
 * Serves 32-bit millisecond ticks from the steady clock, which setting the host's date does not
 * move, and thread sleeps.
 */
#include "host_clock.h"

#include <chrono>
#include <thread>

namespace tk40912::run {

uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace tk40912::run
