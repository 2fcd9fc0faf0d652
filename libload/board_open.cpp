#include "board_open.h"

#include "board_enumeration.h"
#include "pcie_channel.h"

namespace tk40912 {

std::unique_ptr<BoardChannel> OpenBoardChannel(uint32_t board_number, const EdclSettings& settings) {
  // The EDCL link has no transport in this build.
  if (settings.edcl) return nullptr;
  return PcieChannel::Open(board_number);
}

}  // namespace tk40912
