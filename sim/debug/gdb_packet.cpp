/*
 * Turns the byte stream of the gdb remote protocol into packet events, and payloads back into
 * framed packets. The reader's state outlives each Feed call, so a packet may arrive split at any
 * byte. While a body comes in, its bytes are gathered twice: as sent, for the checksum, and
 * unescaped, as the payload to deliver. The remaining functions convert between binary values and
 * the hex text that packets carry.
 */
#include "debug/gdb_packet.h"

#include <charconv>

namespace tk::sim::debug {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// The value of a hex digit of either case, or -1.
int HexDigit(char c) {
  const char lower = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  const std::size_t at = std::string_view(kDigits, 16).find(lower);
  return at == std::string_view::npos || c == '\0' ? -1 : static_cast<int>(at);
}

}  // namespace

// The sum modulo 256; the cast keeps bytes above 0x7F from being added as negative numbers where
// char is signed.
std::uint8_t Checksum(std::string_view bytes) {
  unsigned sum = 0;
  for (const char c : bytes) sum += static_cast<std::uint8_t>(c);
  return static_cast<std::uint8_t>(sum);
}

void PacketReader::Feed(std::string_view bytes, std::vector<PacketEvent>& events) {
  for (const char c : bytes) {
    switch (state_) {
      case State::Idle:
        if (c == '$') {
          raw_.clear();
          payload_.clear();
          overlong_ = false;
          state_ = State::Body;
        } else if (c == '\x03') {
          events.push_back({PacketEvent::Kind::Interrupt, {}});
        } else if (c == '+') {
          events.push_back({PacketEvent::Kind::Ack, {}});
        } else if (c == '-') {
          events.push_back({PacketEvent::Kind::Nack, {}});
        }
        // Anything else between packets is noise on the line.
        break;
      case State::Body:
      case State::Escape:
        if (c == '#') {
          // A '#' ends the packet even after '}': the escape was cut short.
          state_ = State::Check1;
          break;
        }
        if (c == '$') {
          // A new packet begins: the one before it was cut off.
          raw_.clear();
          payload_.clear();
          overlong_ = false;
          state_ = State::Body;
          break;
        }
        // Escaping at most doubles a payload, so 2 * max_ raw bytes hold any payload that fits.
        // With max_ at 4, four escaped bytes take 8. Beyond that the packet is already overlong
        // and its checksum no longer matters.
        if (raw_.size() < 2 * max_) raw_ += c;
        // An overlong body is still read up to its '#', so the reader stays in step with the
        // stream.
        if (payload_.size() >= max_) {
          overlong_ = true;
        } else if (state_ == State::Escape) {
          payload_ += static_cast<char>(c ^ 0x20);
        } else if (c != '}') {
          payload_ += c;
        }
        // A '}' opens an escape only in Body; right after another '}' it is itself the escaped
        // byte.
        state_ = state_ == State::Body && c == '}' ? State::Escape : State::Body;
        break;
      case State::Check1: {
        const int digit = HexDigit(c);
        // 0x100 marks a bad first digit, yet the second is still consumed before the packet is
        // reported. For "$g#67", check_ becomes 0x60, the 7 completes 0x67, and that is the code
        // of 'g'.
        check_ = digit < 0 ? 0x100u : static_cast<unsigned>(digit) << 4;
        state_ = State::Check2;
        break;
      }
      case State::Check2: {
        const int digit = HexDigit(c);
        state_ = State::Idle;
        if (overlong_) {
          events.push_back({PacketEvent::Kind::Overlong, {}});
        } else if (digit < 0 || check_ > 0xFF || (check_ | static_cast<unsigned>(digit)) != Checksum(raw_)) {
          events.push_back({PacketEvent::Kind::BadChecksum, {}});
        } else {
          events.push_back({PacketEvent::Kind::Packet, std::move(payload_)});
          // A moved-from string has an unspecified value, so it is emptied explicitly.
          payload_.clear();
        }
        break;
      }
    }
  }
}

std::string FramePacket(std::string_view payload) {
  std::string body;
  body.reserve(payload.size() + 8);
  for (const char c : payload) {
    // '*' is escaped too, because in a reply it would announce a run-length count. A '#' (0x23)
    // goes out as '}' and 0x03.
    if (c == '#' || c == '$' || c == '}' || c == '*') {
      body += '}';
      body += static_cast<char>(c ^ 0x20);
    } else {
      body += c;
    }
  }
  // The checksum covers the escaped bytes, matching what the reader sums in raw_.
  const std::uint8_t sum = Checksum(body);
  std::string framed = "$" + body + "#";
  framed += kDigits[sum >> 4];
  framed += kDigits[sum & 15];
  return framed;
}

std::string ToHex(const std::uint8_t* bytes, std::size_t length) {
  std::string hex;
  hex.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

// Empty text gives an empty vector; an odd length or a single bad digit gives nothing at all.
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>((high << 4) | low));
  }
  return bytes;
}

std::optional<std::uint64_t> ParseHexNumber(std::string_view hex) {
  // Sixteen digits fill 64 bits exactly, so the conversion cannot overflow.
  if (hex.empty() || hex.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
  // The whole text must be digits: "0x10" stops at the 'x' and is refused.
  if (ec != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
  return value;
}

std::string WordHex(std::uint32_t word) {
  // Lowest byte first, whatever the host's byte order: 0x12345678 becomes "78563412".
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                 static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
  return ToHex(bytes, 4);
}

}  // namespace tk::sim::debug
