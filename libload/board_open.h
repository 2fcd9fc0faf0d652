// Opening the channel of a board descriptor on the process's chosen channel.
#pragma once

#include <cstdint>
#include <memory>

#include "board_channel.h"
#include "process_settings.h"

namespace tk {

// Opens the board's channel (EDCL link or numbered PCIe device); null when
// the board cannot be opened.
std::unique_ptr<BoardChannel> OpenBoardChannel(uint32_t board_number, const EdclSettings& settings);

}  // namespace tk
