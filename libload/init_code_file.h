// The init code image that PL_LoadInitCode puts into a board over EDCL: the
// file "rv20836init.bin" in the "\bin\" directory under "RV20836" if that
// variable is set, else "tk40912init.bin" under "TK40912".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tk {

constexpr uint32_t kInitCodeMaxBytes = 0x80000;
constexpr size_t kInitCodePathBuffer = 260;  // including the terminating zero

// Reads the whole image; false when no variable is set, the path does not
// fit, the file cannot be read, or its size is above 0x80000 bytes or not a
// multiple of 4.
bool ReadInitCodeImage(std::vector<uint8_t>& image);

}  // namespace tk
