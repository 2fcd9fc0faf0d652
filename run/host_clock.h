// Millisecond tick counter (32-bit, wraps; compare differences) and sleep.
#pragma once

#include <cstdint>

namespace tk40912::run {

uint32_t TickCount();
void SleepMs(uint32_t milliseconds);

}  // namespace tk40912::run
