// Keeps exceptions from crossing the C interface: every export runs its
// body through GuardedExport, which turns anything thrown into PL_ERROR.
#pragma once

#include <cstdint>

#include "tk40912load.h"

namespace tk {

template <typename Body>
int32_t GuardedExport(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return PL_ERROR;
  }
}

}  // namespace tk
