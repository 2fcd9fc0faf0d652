// Finding the boards among the present devices of the board's setup class.
#pragma once

#include <cstdint>
#include <string>

namespace tk {

// Number of present boards; false when the enumeration fails.
bool CountPcieBoards(uint32_t& count);

// The device instance of the board that the driver numbered `board_number`;
// false when enumeration fails or no board carries the number.
bool FindBoardInstance(uint32_t board_number, std::string& instance_id);

}  // namespace tk
