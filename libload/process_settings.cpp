#include "process_settings.h"

#include <arpa/inet.h>

namespace tk40912 {

EdclSettings& GetEdclSettings() {
  static EdclSettings settings = [] {
    EdclSettings s;
    s.host_port = htons(kEdclHostPort);
    s.board_port = htons(kEdclBoardPort);
    return s;
  }();
  return settings;
}

std::atomic<uint32_t> g_sync_timeout{0};

}  // namespace tk40912
