// The words after `--` on tk40912run's command line, as the block the start
// code of an ARM program takes them from (tk40912/board_map.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tk::run {

// The block's words for argv[0] = `program` and the rest; nothing when the
// strings do not fit the block.
std::optional<std::vector<std::uint32_t>> EncodeArguments(const std::string& program,
                                                          const std::vector<std::string>& arguments);

}  // namespace tk::run
