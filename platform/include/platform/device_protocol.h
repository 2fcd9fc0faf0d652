// Wire protocol between device clients (DeviceFile, the registry calls) and
// the board host (DeviceServer), over Unix-domain stream sockets in the
// device directory.
//
// Sockets: one per published device, named as the device ("tk40912pci00"),
// and one for the registry (kRegistrySocketName). On a device socket one
// connection is one open handle: Create first, then any number of Read,
// Write and DeviceControl requests, then Close (after which the server
// closes the connection). A connection that ends without Close is closed
// for the client. On the registry socket a connection carries any number of
// registry requests.
//
// Framing: each message is a 32-byte header followed by payload_length bytes.
// The client sends one request and waits for its reply; there is no
// pipelining. All fields are in host byte order (both ends run on one
// machine).
//
//   request  Create          no payload
//            Close           no payload
//            Read            position, length = bytes wanted; no payload
//            Write           position; payload = the bytes to write
//            DeviceControl   code, length = output buffer length;
//                            payload = input buffer
//            ClassGuids...   payload = registry request (see Encode... below)
//   reply    status, information (bytes transferred or returned) and
//            Read: min(information, length) bytes, whatever the status;
//            DeviceControl: min(information, output length) bytes, none if
//            the status is an error; registry: the reply payload on success.
//
// Limits: a payload or a read longer than the server's maximum transfer
// (kMaxTransfer by default), a control buffer over kMaxControlBuffer, a
// registry payload over kMaxRegistryPayload, a wrong magic, version or
// opcode: the server answers with an error status and closes the connection.
// A request other than Create before Create gets kStatusInvalidHandle.
//
// Time-outs: the server gives each request its request time-out (the board
// host's, kDefaultRequestTimeoutMs unless set otherwise) to arrive in full, to
// find room for its buffer and to be taken by the client; a client that is
// slower is dropped. The reply to Create carries that time-out in
// milliseconds in `reserved`. The client waits for each exchange at most
// the server's time-out plus kClientTimeoutMarginMs (before the Create reply
// the default), then drops the connection.
//
// Refusal: a server that has as many connections as it admits answers a new
// one with a single reply header of opcode kRefusalOpcode, sequence 0 and
// the status kStatusInsufficientResources, and closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_registry.h"
#include "platform/nt_status.h"

namespace tk::platform::protocol {

inline constexpr std::uint32_t kRequestMagic = 0x51524B54;  // "TKRQ"
inline constexpr std::uint32_t kReplyMagic = 0x50524B54;    // "TKRP"
inline constexpr std::uint16_t kVersion = 1;

// Largest read or write: more than the largest block a board window admits.
inline constexpr std::uint32_t kMaxTransfer = 0x20000000;  // 512 MiB
inline constexpr std::uint32_t kMaxControlBuffer = 0x10000;
inline constexpr std::uint32_t kMaxRegistryPayload = 0x100000;
inline constexpr std::uint32_t kMaxRegistryString = 4096;
inline constexpr std::uint32_t kMaxRegistryCount = 4096;

inline constexpr std::uint32_t kDefaultRequestTimeoutMs = 10000;
inline constexpr std::uint32_t kLongestRequestTimeoutMs = 3600000;
inline constexpr std::uint32_t kClientTimeoutMarginMs = 2000;
inline constexpr std::uint16_t kRefusalOpcode = 0;

enum class Opcode : std::uint16_t {
  kCreate = 1,
  kClose = 2,
  kRead = 3,
  kWrite = 4,
  kDeviceControl = 5,
  kClassGuidsFromName = 16,
  kPresentDevices = 17,
  kQueryDeviceValue = 18,
  kRestartDevice = 19,
};

bool IsDeviceOpcode(std::uint16_t opcode);
bool IsRegistryOpcode(std::uint16_t opcode);

struct RequestHeader {
  std::uint32_t magic = kRequestMagic;
  std::uint16_t version = kVersion;
  std::uint16_t opcode = 0;
  std::uint32_t sequence = 0;        // chosen by the client, echoed
  std::uint32_t payload_length = 0;  // bytes after the header
  std::uint64_t position = 0;        // Read, Write
  std::uint32_t length = 0;          // Read: bytes wanted; DeviceControl: output length
  std::uint32_t code = 0;            // DeviceControl: control code
};
static_assert(sizeof(RequestHeader) == 32);

struct ReplyHeader {
  std::uint32_t magic = kReplyMagic;
  std::uint16_t version = kVersion;
  std::uint16_t opcode = 0;          // echoed
  std::uint32_t sequence = 0;        // echoed
  std::uint32_t payload_length = 0;  // bytes after the header
  std::uint32_t status = kStatusUnsuccessful;
  std::uint32_t information = 0;
  std::uint64_t reserved = 0;
};
static_assert(sizeof(ReplyHeader) == 32);

inline constexpr std::size_t kHeaderSize = 32;

enum class Endpoint { kDevice, kRegistry };

// What a server does with a request header.
struct HeaderCheck {
  NtStatus status = kStatusSuccess;  // not success: answer with it and close
  bool ok() const { return status == kStatusSuccess; }
};
HeaderCheck CheckRequest(const RequestHeader& header, Endpoint endpoint, std::uint32_t max_transfer);

// A reply fits what the client asked: magic, version, opcode and sequence
// match and the payload is no longer than the room the client has.
bool ReplyMatches(const ReplyHeader& reply, Opcode opcode, std::uint32_t sequence,
                  std::size_t payload_room);
// The server's refusal of a connection (see above).
bool IsRefusal(const ReplyHeader& reply);
ReplyHeader Refusal();

// Registry payloads. Strings are a 32-bit length and that many bytes (no
// terminator, at most kMaxRegistryString); lists a 32-bit count (at most
// kMaxRegistryCount) and the items. Decoders return false on any truncation,
// excess byte or limit exceeded.
std::vector<std::uint8_t> EncodeString(std::string_view text);
bool DecodeString(std::span<const std::uint8_t> payload, std::string& text);

std::vector<std::uint8_t> EncodeGuid(const ClassGuid& guid);
bool DecodeGuid(std::span<const std::uint8_t> payload, ClassGuid& guid);

std::vector<std::uint8_t> EncodeValueQuery(std::string_view instance_id, std::string_view value_name);
bool DecodeValueQuery(std::span<const std::uint8_t> payload, std::string& instance_id,
                      std::string& value_name);

std::vector<std::uint8_t> EncodeGuidList(const std::vector<ClassGuid>& guids);
bool DecodeGuidList(std::span<const std::uint8_t> payload, std::vector<ClassGuid>& guids);

std::vector<std::uint8_t> EncodeDeviceList(const std::vector<DeviceInfo>& devices);
bool DecodeDeviceList(std::span<const std::uint8_t> payload, std::vector<DeviceInfo>& devices);

std::vector<std::uint8_t> EncodeValue(const RegistryValue& value);
bool DecodeValue(std::span<const std::uint8_t> payload, RegistryValue& value);

}  // namespace tk::platform::protocol
