/*
 * Turns received bytes into a checked request and builds the reply frame from that same request.
 * ParseRequest filters by length, board address and protocol, then unpacks the control word and
 * address; its payload is a view into the frame, so the frame must outlive the Request. BuildReply
 * relies on those checks and tests no lengths itself. The functions keep no state.
 */
#include "edcl/edcl_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tk::sim::edcl {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::uint32_t LoadBig32(const std::uint8_t* bytes) {
  // Each byte is widened before its shift, so a top byte of 0x80 or more never lands in the sign
  // bit of an int.
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

void StoreBig32(std::uint8_t* bytes, std::uint32_t value) {
  bytes[0] = static_cast<std::uint8_t>(value >> 24);
  bytes[1] = static_cast<std::uint8_t>(value >> 16);
  bytes[2] = static_cast<std::uint8_t>(value >> 8);
  bytes[3] = static_cast<std::uint8_t>(value);
}

std::optional<MacAddress> ParseMac(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  MacAddress mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) {
    const std::size_t at = i * 3;
    const int high = HexDigit(text[at]);
    const int low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The last pair has no separator: at i = 5 the index would be 17, one past the text.
    if (i + 1 < mac.size() && text[at + 2] != '-' && text[at + 2] != ':') return std::nullopt;
    mac[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  // One kind of separator throughout.
  for (std::size_t at = 5; at < text.size(); at += 3) {
    if (text[at] != text[2]) return std::nullopt;
  }
  return mac;
}

std::string FormatMac(const MacAddress& mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::optional<Request> ParseRequest(std::span<const std::uint8_t> frame, const MacAddress& board) {
  // Must come first: every fixed offset read below lies within these 52 bytes.
  if (frame.size() < kHeaderLength) return std::nullopt;
  if (!std::equal(board.begin(), board.end(), frame.begin() + kDestinationMac)) return std::nullopt;
  const std::uint16_t etherType = static_cast<std::uint16_t>((frame[kEtherType] << 8) | frame[kEtherType + 1]);
  if (etherType != kEtherTypeIpv4 || frame[kIpVersionLength] != kIpv4NoOptions ||
      frame[kIpProtocol] != kIpProtocolUdp) {
    return std::nullopt;
  }
  // For example 0x000E0400 gives sequence 3, a write, count 8.
  const std::uint32_t control = LoadBig32(&frame[kControlWord]);
  Request request;
  request.sequence = SequenceOf(control);
  request.write = Bit17Of(control);
  request.count = CountOf(control);
  request.address = LoadBig32(&frame[kAddress]);
  if (request.write) {
    // The subtraction cannot wrap after the length check above. Bytes beyond the count, such as
    // Ethernet padding, are ignored. A count above kMaxPayload still parses, so that the responder
    // can refuse it with a reply.
    if (frame.size() - kHeaderLength < request.count) return std::nullopt;
    request.payload = frame.subspan(kHeaderLength, request.count);
  }
  return request;
}

std::size_t BuildReply(std::span<const std::uint8_t> request, std::uint32_t control,
                       std::span<const std::uint8_t> payload, std::span<std::uint8_t> reply) {
  std::memcpy(reply.data(), request.data(), kHeaderLength);
  // The swaps read from the request, not from the copy, so no temporary is needed; the two buffers
  // must not overlap.
  std::memcpy(&reply[kDestinationMac], &request[kSourceMac], 6);
  std::memcpy(&reply[kSourceMac], &request[kDestinationMac], 6);
  std::memcpy(&reply[kUdpSourcePort], &request[kUdpDestinationPort], 2);
  std::memcpy(&reply[kUdpDestinationPort], &request[kUdpSourcePort], 2);
  StoreBig32(&reply[kControlWord], control);
  if (!payload.empty()) std::memcpy(&reply[kHeaderLength], payload.data(), payload.size());
  return kHeaderLength + payload.size();
}

}  // namespace tk::sim::edcl
