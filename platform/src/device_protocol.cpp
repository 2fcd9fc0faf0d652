// Header checks and registry payload encoding of the device protocol.
#include "platform/device_protocol.h"

#include <cstring>

namespace tk::platform::protocol {
namespace {

// Validates request and reply headers and converts registry payloads to and from bytes. Each
// encoder appends fields through a Writer or copies raw bytes, and its decoder must take the same
// fields in the same order through a Reader. Integers are copied in the machine's own byte order,
// and strings are a 32-bit length followed by the bytes without a terminator, so "ab" takes six
// bytes. The decoders accept a payload only if it is used up exactly, and they store list and
// value results after that check.
class Writer {
 public:
  void U32(std::uint32_t value) { Bytes(&value, sizeof value); }
  void Bytes(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), bytes, bytes + size);
  }
  void String(std::string_view text) {
    U32(static_cast<std::uint32_t>(text.size()));
    Bytes(text.data(), text.size());
  }
  std::vector<std::uint8_t> Take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

// Reads with bounds checks; any failure sticks.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  bool U32(std::uint32_t& value) { return Bytes(&value, sizeof value); }
  bool Bytes(void* data, std::size_t size) {
    // offset_ never exceeds the input size, so this subtraction cannot wrap, whereas offset_ +
    // size could. With 10 bytes in and 4 consumed, a request for 7 fails because only 6 remain.
    if (!ok_ || in_.size() - offset_ < size) return ok_ = false;
    // An empty span or vector may have a null data pointer, which memcpy must not be given even
    // for zero bytes.
    if (size > 0) std::memcpy(data, in_.data() + offset_, size);
    offset_ += size;
    return true;
  }
  bool String(std::string& text) {
    std::uint32_t size = 0;
    // The length is checked against the limit and the bytes left before assign, so a false length
    // causes no allocation.
    if (!U32(size) || size > kMaxRegistryString || in_.size() - offset_ < size) return ok_ = false;
    text.assign(reinterpret_cast<const char*>(in_.data() + offset_), size);
    offset_ += size;
    return true;
  }
  // A count over the limit also sets ok_ to false, so later reads and Done fail as well.
  bool Count(std::uint32_t& count) { return U32(count) && (count <= kMaxRegistryCount || (ok_ = false)); }
  // Everything was read and nothing is left over.
  bool Done() const { return ok_ && offset_ == in_.size(); }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t offset_ = 0;
  bool ok_ = true;
};

}  // namespace

// A range test, which relies on the device opcodes lying between kCreate and kDeviceControl with
// no others among them.
bool IsDeviceOpcode(std::uint16_t opcode) {
  return opcode >= static_cast<std::uint16_t>(Opcode::kCreate) &&
         opcode <= static_cast<std::uint16_t>(Opcode::kDeviceControl);
}

bool IsRegistryOpcode(std::uint16_t opcode) {
  return opcode >= static_cast<std::uint16_t>(Opcode::kClassGuidsFromName) &&
         opcode <= static_cast<std::uint16_t>(Opcode::kRestartDevice);
}

HeaderCheck CheckRequest(const RequestHeader& header, Endpoint endpoint, std::uint32_t max_transfer) {
  if (header.magic != kRequestMagic || header.version != kVersion) return {kStatusInvalidDeviceRequest};
  // Registry requests are limited by their payload alone; max_transfer applies only to device
  // endpoints.
  if (endpoint == Endpoint::kRegistry) {
    if (!IsRegistryOpcode(header.opcode)) return {kStatusInvalidDeviceRequest};
    if (header.payload_length > kMaxRegistryPayload) return {kStatusInvalidParameter};
    return {};
  }
  if (!IsDeviceOpcode(header.opcode)) return {kStatusInvalidDeviceRequest};
  switch (static_cast<Opcode>(header.opcode)) {
    case Opcode::kCreate:
    case Opcode::kClose:
      if (header.payload_length != 0) return {kStatusInvalidParameter};
      break;
    case Opcode::kRead:
      // length is the size of the reply the client asks for, so it is bounded before a buffer is
      // sized by it.
      if (header.payload_length != 0 || header.length > max_transfer) return {kStatusInvalidParameter};
      break;
    case Opcode::kWrite:
      if (header.payload_length > max_transfer) return {kStatusInvalidParameter};
      break;
    case Opcode::kDeviceControl:
      if (header.payload_length > kMaxControlBuffer || header.length > kMaxControlBuffer) {
        return {kStatusInvalidParameter};
      }
      break;
    default:
      return {kStatusInvalidDeviceRequest};
  }
  return {};
}

// The sequence ties a reply to its own request, and the room check bounds the payload length
// before the caller receives that many bytes.
bool ReplyMatches(const ReplyHeader& reply, Opcode opcode, std::uint32_t sequence, std::size_t payload_room) {
  return reply.magic == kReplyMagic && reply.version == kVersion &&
         reply.opcode == static_cast<std::uint16_t>(opcode) && reply.sequence == sequence &&
         reply.payload_length <= payload_room;
}

// Sequence 0 marks an answer given without reading a request; clients here number theirs from 1. A
// status that is not an error disqualifies the reply.
bool IsRefusal(const ReplyHeader& reply) {
  return reply.magic == kReplyMagic && reply.version == kVersion && reply.opcode == kRefusalOpcode &&
         reply.sequence == 0 && reply.payload_length == 0 && NtError(reply.status);
}

// Only opcode and status are set; the other fields keep ReplyHeader's defaults, which must satisfy
// IsRefusal.
ReplyHeader Refusal() {
  ReplyHeader reply;
  reply.opcode = kRefusalOpcode;
  reply.status = kStatusInsufficientResources;
  return reply;
}

std::vector<std::uint8_t> EncodeString(std::string_view text) {
  Writer writer;
  writer.String(text);
  return writer.Take();
}

bool DecodeString(std::span<const std::uint8_t> payload, std::string& text) {
  Reader reader(payload);
  return reader.String(text) && reader.Done();
}

// A GUID has a fixed size, so it is sent without a length in front.
std::vector<std::uint8_t> EncodeGuid(const ClassGuid& guid) {
  return {guid.bytes.begin(), guid.bytes.end()};
}

bool DecodeGuid(std::span<const std::uint8_t> payload, ClassGuid& guid) {
  Reader reader(payload);
  return reader.Bytes(guid.bytes.data(), guid.bytes.size()) && reader.Done();
}

std::vector<std::uint8_t> EncodeValueQuery(std::string_view instance_id, std::string_view value_name) {
  Writer writer;
  writer.String(instance_id);
  writer.String(value_name);
  return writer.Take();
}

bool DecodeValueQuery(std::span<const std::uint8_t> payload, std::string& instance_id, std::string& value_name) {
  Reader reader(payload);
  return reader.String(instance_id) && reader.String(value_name) && reader.Done();
}

std::vector<std::uint8_t> EncodeGuidList(const std::vector<ClassGuid>& guids) {
  Writer writer;
  writer.U32(static_cast<std::uint32_t>(guids.size()));
  for (const auto& guid : guids) writer.Bytes(guid.bytes.data(), guid.bytes.size());
  return writer.Take();
}

bool DecodeGuidList(std::span<const std::uint8_t> payload, std::vector<ClassGuid>& guids) {
  Reader reader(payload);
  std::uint32_t count = 0;
  if (!reader.Count(count)) return false;
  // Filled on the side, so guids keeps its old contents when the payload turns out to be
  // malformed.
  std::vector<ClassGuid> result;
  // Nothing is reserved from count: the list grows only as elements are really found in the
  // payload.
  for (std::uint32_t i = 0; i < count; ++i) {
    ClassGuid guid;
    if (!reader.Bytes(guid.bytes.data(), guid.bytes.size())) return false;
    result.push_back(guid);
  }
  if (!reader.Done()) return false;
  guids = std::move(result);
  return true;
}

// Lists are nested: one device with two hardware identifiers becomes 1, its instance identifier,
// 2, and then the two identifiers.
std::vector<std::uint8_t> EncodeDeviceList(const std::vector<DeviceInfo>& devices) {
  Writer writer;
  writer.U32(static_cast<std::uint32_t>(devices.size()));
  for (const auto& device : devices) {
    writer.String(device.instance_id);
    writer.U32(static_cast<std::uint32_t>(device.hardware_ids.size()));
    for (const auto& id : device.hardware_ids) writer.String(id);
  }
  return writer.Take();
}

bool DecodeDeviceList(std::span<const std::uint8_t> payload, std::vector<DeviceInfo>& devices) {
  Reader reader(payload);
  std::uint32_t count = 0;
  if (!reader.Count(count)) return false;
  std::vector<DeviceInfo> result;
  for (std::uint32_t i = 0; i < count; ++i) {
    DeviceInfo device;
    std::uint32_t ids = 0;
    if (!reader.String(device.instance_id) || !reader.Count(ids)) return false;
    for (std::uint32_t k = 0; k < ids; ++k) {
      std::string id;
      if (!reader.String(id)) return false;
      device.hardware_ids.push_back(std::move(id));
    }
    result.push_back(std::move(device));
  }
  // Bytes left over after the last device make the whole list invalid.
  if (!reader.Done()) return false;
  devices = std::move(result);
  return true;
}

std::vector<std::uint8_t> EncodeValue(const RegistryValue& value) {
  Writer writer;
  writer.U32(value.type);
  writer.U32(static_cast<std::uint32_t>(value.data.size()));
  writer.Bytes(value.data.data(), value.data.size());
  return writer.Take();
}

bool DecodeValue(std::span<const std::uint8_t> payload, RegistryValue& value) {
  Reader reader(payload);
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  // The size is checked before the vector is allocated from it. Size 0 is valid and gives a value
  // with empty data.
  if (!reader.U32(type) || !reader.U32(size) || size > kMaxRegistryPayload) return false;
  std::vector<std::uint8_t> data(size);
  if (!reader.Bytes(data.data(), size) || !reader.Done()) return false;
  value.type = type;
  value.data = std::move(data);
  return true;
}

}  // namespace tk::platform::protocol
