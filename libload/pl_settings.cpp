// Process-wide settings and the library version.
#include <cstring>

#include "export_guard.h"
#include "library_lock.h"
#include "process_settings.h"

using namespace tk;

extern "C" {

PL_API int32_t PL_SetChannelEDCL(const uint8_t host_mac[6], const uint8_t board_mac[6]) {
  EdclSettings& settings = GetEdclSettings();
  settings.edcl = 1;
  // A null MAC would be a caller fault; keep the zero address rather than crash.
  if (host_mac) std::memcpy(settings.host_mac, host_mac, 6);
  if (board_mac) std::memcpy(settings.board_mac, board_mac, 6);
  return PL_OK;
}

PL_API int32_t PL_SetTimeout(uint32_t milliseconds) {
  LibraryLockGuard lock;
  g_sync_timeout.store(milliseconds);
  return PL_OK;
}

PL_API int32_t PL_GetVersion(uint32_t* major, uint32_t* minor) {
  if (major) *major = 1;
  if (minor) *minor = 0;
  return PL_OK;
}

}  // extern "C"
