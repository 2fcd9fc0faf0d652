// The framing of gdb's remote serial protocol: "$payload#checksum" with the
// escapes of '}', the acknowledgements '+' and '-', and the interrupt byte
// 0x03 that arrives outside a packet. The reader takes bytes as they come
// from the connection and never fails on what it reads: a damaged or
// overlong packet becomes an event of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tk::sim::debug {

struct PacketEvent {
  enum class Kind : std::uint8_t {
    Packet,       // a packet with a good checksum; `payload` without escapes
    BadChecksum,  // answer '-': the sender repeats it
    Overlong,     // longer than the reader takes; answered as a malformed packet
    Interrupt,    // 0x03 between packets
    Ack,          // '+'
    Nack,         // '-': repeat the last reply
  } kind = Kind::Packet;
  std::string payload;
};

class PacketReader {
 public:
  explicit PacketReader(std::size_t max_payload) : max_(max_payload) {}
  // Takes `bytes`; the events they completed go to the end of `events`.
  void Feed(std::string_view bytes, std::vector<PacketEvent>& events);

 private:
  enum class State : std::uint8_t { Idle, Body, Escape, Check1, Check2 };
  const std::size_t max_;
  State state_ = State::Idle;
  std::string raw_;       // the payload as sent, for the checksum
  std::string payload_;   // without escapes
  bool overlong_ = false;
  unsigned check_ = 0;
};

// "$payload#cs", with '#', '$', '}' and '*' escaped (no run-length encoding).
std::string FramePacket(std::string_view payload);

// The sum of the bytes modulo 256.
std::uint8_t Checksum(std::string_view bytes);

// Hex of bytes, two lower-case digits each.
std::string ToHex(const std::uint8_t* bytes, std::size_t length);
inline std::string ToHex(std::string_view text) {
  return ToHex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
// Bytes of a hex string; nothing for an odd length or a non-hex digit.
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view hex);
// A number in hex digits only (no prefix), at most 64 bits.
std::optional<std::uint64_t> ParseHexNumber(std::string_view hex);
// The little-endian bytes of a 32-bit word, in hex.
std::string WordHex(std::uint32_t word);

}  // namespace tk::sim::debug
