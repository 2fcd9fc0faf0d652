// Keeps the standard descriptors taken. A process started with descriptor 0,
// 1 or 2 closed hands that number to the next socket or file it opens, and
// then a console read or write would reach the board connection instead.
#pragma once

namespace tk::platform {

// Opens the null device on each of descriptors 0, 1 and 2 that is closed,
// so that nothing else of this process can get them; a console write to a
// stream that was closed goes nowhere instead. Call it before opening
// anything.
void ReserveStandardStreams();

}  // namespace tk::platform
