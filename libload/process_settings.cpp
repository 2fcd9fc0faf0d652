/*
 * Owns the library's shared channel settings and barrier time-out.
 */
#include "process_settings.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

namespace tk {

EdclSettings& GetEdclSettings() {
  // Built on the first call, once even across threads.
  static EdclSettings settings = [] {
    EdclSettings s;
    s.host_port = htons(kEdclHostPort);
    s.board_port = htons(kEdclBoardPort);
    return s;
  }();
  return settings;
}

std::atomic<uint32_t> g_sync_timeout{0};

}  // namespace tk
