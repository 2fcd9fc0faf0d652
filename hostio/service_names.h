// The names of the host I/O services, as the timeline shows them.
#pragma once

#include <cstdint>

namespace tk::hostio {

// "read", "write", ...; "unknown" for a number that is no service.
const char* ServiceName(uint32_t number);

}  // namespace tk::hostio
