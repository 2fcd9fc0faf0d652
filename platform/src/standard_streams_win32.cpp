#include "platform/standard_streams.h"

namespace tk::platform {

// On Windows the device handles, sockets and capture handles are no C
// run-time descriptors: a closed standard stream cannot be reused by them.
void ReserveStandardStreams() {}

}  // namespace tk::platform
