// A private network for the EDCL tests: the test process moves into a
// network namespace of its own and builds a veth pair there. The host end
// carries the host MAC and is where the library opens its link; the board
// end is answered by an in-test responder. Everything goes with the
// namespace when the process ends.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tk::test {

using Mac = std::array<uint8_t, 6>;

inline constexpr const char* kHostInterface = "tkedclh0";
inline constexpr const char* kBoardInterface = "tkedclb0";
inline constexpr Mac kHostMac = {0x02, 0x00, 0x0A, 0x00, 0x00, 0x01};
inline constexpr Mac kBoardMac = {0x02, 0x00, 0x0A, 0x1B, 0x2C, 0x3D};
// Ports in network byte order, as the load library gives them.
inline constexpr uint16_t kHostPortField = 0x8088;   // wire bytes 0x88 0x80 on this little-endian host
inline constexpr uint16_t kBoardPortField = 0xB788;  // wire bytes 0x88 0xB7

// Enters a new network namespace and builds the veth pair; needs root. On
// failure returns false with the reason.
bool EnterPrivateNetwork(std::string& error);

// Runs "ip" with these arguments in the current namespace; true on exit code 0.
bool RunIp(const std::string& arguments);

}  // namespace tk::test
