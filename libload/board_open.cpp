#include "board_open.h"

namespace tk40912 {

// Neither channel has a transport in this build yet: every open fails.
std::unique_ptr<BoardChannel> OpenBoardChannel(uint32_t, const EdclSettings&) { return nullptr; }

bool CountPcieBoards(uint32_t&) { return false; }

}  // namespace tk40912
