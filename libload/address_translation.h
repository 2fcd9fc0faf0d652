// Turns an address seen by one processor core into a board bus address and
// refuses whatever lies outside the windows that core may use.
#pragma once

#include <cstdint>

namespace tk {

enum class AccessMode { Read = 0, Write = 1, Load = 2 };

// Returns the board bus address, or 0 when the request is refused.
// `byte_count` is 64-bit so that a count near 4 GiB cannot wrap the end.
uint32_t TranslateAddress(int32_t cluster, int32_t core, uint32_t byte_address, uint64_t byte_count,
                          AccessMode mode);

}  // namespace tk
