// Tick counter and sleep: the system's own 32-bit millisecond counter.
#include <windows.h>

#include "platform/tick_count.h"

namespace tk::platform {

std::uint32_t TickCount() noexcept { return ::GetTickCount(); }

// Sleep(0) gives up the rest of the time slice, as the interface asks.
void Sleep(std::uint32_t milliseconds) noexcept { ::Sleep(milliseconds); }

}  // namespace tk::platform
