// Millisecond tick counter (wraps at 32 bits; compare differences) and sleep.
#pragma once

#include <cstdint>

namespace tk40912 {

uint32_t TickCount();
void SleepMs(uint32_t milliseconds);  // 0 yields the time slice

}  // namespace tk40912
