#include "board_open.h"

#include <cstring>

#include "board_enumeration.h"
#include "edcl_channel.h"
#include "pcie_channel.h"

namespace tk {

std::unique_ptr<BoardChannel> OpenBoardChannel(uint32_t board_number, const EdclSettings& settings) {
  if (settings.edcl) {
    // The board number plays no part on the EDCL link: the MAC addresses name the board.
    EdclEndpoints endpoints;
    std::memcpy(endpoints.host_mac, settings.host_mac, 6);
    endpoints.host_port = settings.host_port;
    std::memcpy(endpoints.board_mac, settings.board_mac, 6);
    endpoints.board_port = settings.board_port;
    return EdclChannel::Open(endpoints);
  }
  return PcieChannel::Open(board_number);
}

}  // namespace tk
