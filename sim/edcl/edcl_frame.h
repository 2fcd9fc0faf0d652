// The frames of the board's Ethernet debug link: a request or reply is an
// Ethernet/IPv4/UDP frame with a fixed 52-byte header, then the payload.
// Multi-byte header fields are big-endian; the payload is copied unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tk::sim::edcl {

using MacAddress = std::array<std::uint8_t, 6>;

inline constexpr std::size_t kHeaderLength = 52;
inline constexpr std::size_t kMaxPayload = 456;
inline constexpr std::size_t kMaxFrame = kHeaderLength + kMaxPayload;
inline constexpr std::uint32_t kSequenceModulus = 1u << 14;

// Header offsets.
inline constexpr std::size_t kDestinationMac = 0;
inline constexpr std::size_t kSourceMac = 6;
inline constexpr std::size_t kEtherType = 12;
inline constexpr std::size_t kIpVersionLength = 14;
inline constexpr std::size_t kIpProtocol = 23;
inline constexpr std::size_t kUdpSourcePort = 34;
inline constexpr std::size_t kUdpDestinationPort = 36;
inline constexpr std::size_t kControlWord = 44;
inline constexpr std::size_t kAddress = 48;

inline constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
inline constexpr std::uint8_t kIpv4NoOptions = 0x45;
inline constexpr std::uint8_t kIpProtocolUdp = 17;

// The control word: sequence number in bits 31-18, bit 17 (request: write;
// reply: negative acknowledgement), byte count in bits 16-7.
constexpr std::uint32_t ControlWord(std::uint32_t sequence, bool bit17, std::uint32_t count) {
  return ((sequence & (kSequenceModulus - 1)) << 18) | (bit17 ? 1u << 17 : 0u) | ((count & 0x3FFu) << 7);
}
constexpr std::uint32_t SequenceOf(std::uint32_t control) { return control >> 18; }
constexpr bool Bit17Of(std::uint32_t control) { return (control >> 17) & 1u; }
constexpr std::uint32_t CountOf(std::uint32_t control) { return (control >> 7) & 0x3FFu; }

std::uint32_t LoadBig32(const std::uint8_t* bytes);
void StoreBig32(std::uint8_t* bytes, std::uint32_t value);

// "XX-XX-XX-XX-XX-XX" (or with ":"), hexadecimal digits of either case.
std::optional<MacAddress> ParseMac(std::string_view text);
std::string FormatMac(const MacAddress& mac);

// One request as the board sees it; `payload` points into the received frame.
struct Request {
  std::uint32_t sequence = 0;
  bool write = false;
  std::uint32_t count = 0;
  std::uint32_t address = 0;
  std::span<const std::uint8_t> payload;  // write requests: `count` bytes
};

// The request in `frame` if it is one for the board: addressed to `board`,
// IPv4 without options carrying UDP, at least 52 bytes, and for a write at
// least 52 + count bytes. Anything else is not a request (nothing is read past
// the frame's end).
std::optional<Request> ParseRequest(std::span<const std::uint8_t> frame, const MacAddress& board);

// Writes into `reply` the answer to the request frame `request` (already
// parsed): its header with Ethernet addresses and UDP ports swapped, then
// `control` and the request's address, then `payload`. Returns the reply's
// length; `reply` holds at least 52 + payload bytes.
std::size_t BuildReply(std::span<const std::uint8_t> request, std::uint32_t control,
                       std::span<const std::uint8_t> payload, std::span<std::uint8_t> reply);

}  // namespace tk::sim::edcl
