// Client side of the registry requests.
#include "platform/device_registry.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "client_exchange.h"
#include "platform/device_directory.h"
#include "platform/device_protocol.h"
#include "platform/device_path.h"

namespace tk::platform {
namespace {

using protocol::Opcode;

// Sends one registry request on a connection of its own; on success `reply`
// holds the reply payload.
NtStatus Ask(const DeviceDirectory& directory, Opcode opcode, const std::vector<std::uint8_t>& request,
             std::vector<std::uint8_t>& reply) {
  // The whole exchange, connection included, is bounded: a board host that
  // takes the connection and never answers fails the call.
  const auto deadline = detail::DeadlineAfter(detail::ClientTimeout());
  // Owns the connection for this one request, so every return below also gives it up.
  detail::UniqueFd fd;
  NtStatus status = detail::ConnectEntry(directory, std::string(kRegistrySocketName), fd, deadline);
  if (!NtSuccess(status)) return status;
  protocol::RequestHeader header;
  header.opcode = static_cast<std::uint16_t>(opcode);
  // One request per connection needs no counter; 1 also differs from the 0 that a refusal carries.
  header.sequence = 1;
  header.payload_length = static_cast<std::uint32_t>(request.size());
  // The reply header says how much follows; the room is the protocol's limit.
  protocol::ReplyHeader head;
  // Cleared so that an ETIMEDOUT left by some earlier call is not taken for a time-out of this
  // send; the same is done before both receives.
  errno = 0;
  if (!detail::SendRequest(fd.get(), header, request, deadline)) {
    return errno == ETIMEDOUT ? kStatusIoTimeout : kStatusPipeBroken;
  }
  std::uint8_t raw[protocol::kHeaderSize];
  errno = 0;
  if (!detail::ReceiveAll(fd.get(), raw, sizeof raw, deadline)) {
    return errno == ETIMEDOUT ? kStatusIoTimeout : kStatusPipeBroken;
  }
  // Copied out of the byte array rather than cast, since the array need not have the alignment of
  // ReplyHeader.
  std::memcpy(&head, raw, sizeof head);
  // Must come before ReplyMatches, which would reject the refusal's sequence of 0 and turn its
  // status into kStatusPipeBroken.
  if (protocol::IsRefusal(head)) return head.status;
  // Also limits payload_length to kMaxRegistryPayload, which bounds the resize below.
  if (!protocol::ReplyMatches(head, opcode, header.sequence, protocol::kMaxRegistryPayload)) {
    return kStatusPipeBroken;
  }
  reply.resize(head.payload_length);
  errno = 0;
  if (!detail::ReceiveAll(fd.get(), reply.data(), reply.size(), deadline)) {
    return errno == ETIMEDOUT ? kStatusIoTimeout : kStatusPipeBroken;
  }
  // The status may be a failure even though the exchange worked, so callers test it before they
  // decode the reply.
  return head.status;
}

// Keeps exceptions from leaving the noexcept functions, where they would end the program. Whatever
// is thrown is reported as kStatusNoMemory.
template <typename Body>
NtStatus Guarded(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return kStatusNoMemory;
  }
}

template <typename Body>
NtStatus WithEnvironment(Body body) noexcept {
  return Guarded([&] {
    DeviceDirectory directory;
    // A true result is the failure case: the body is not run and nothing is sent.
    if (DeviceDirectory::FromEnvironment(directory)) return kStatusAccessDenied;
    return body(directory);
  });
}

}  // namespace

NtStatus ClassGuidsFromName(const DeviceDirectory& directory, std::string_view class_name,
                            std::vector<ClassGuid>& guids) noexcept {
  return Guarded([&] {
    // The decoder at the other end rejects strings over this limit, so a longer name is refused
    // here without connecting.
    if (class_name.size() > protocol::kMaxRegistryString) return kStatusInvalidParameter;
    std::vector<std::uint8_t> reply;
    NtStatus status = Ask(directory, Opcode::kClassGuidsFromName, protocol::EncodeString(class_name), reply);
    if (!NtSuccess(status)) return status;
    // Returns the reply's own success status rather than a fixed one. A payload that does not
    // decode counts as a broken connection, and guids is left as it was.
    return protocol::DecodeGuidList(reply, guids) ? status : kStatusPipeBroken;
  });
}

NtStatus PresentDevices(const DeviceDirectory& directory, const ClassGuid& class_guid,
                        std::vector<DeviceInfo>& devices) noexcept {
  return Guarded([&] {
    std::vector<std::uint8_t> reply;
    NtStatus status = Ask(directory, Opcode::kPresentDevices, protocol::EncodeGuid(class_guid), reply);
    // On failure devices keeps its old contents, because only a complete decode replaces them.
    if (!NtSuccess(status)) return status;
    return protocol::DecodeDeviceList(reply, devices) ? status : kStatusPipeBroken;
  });
}

NtStatus QueryDeviceValue(const DeviceDirectory& directory, std::string_view instance_id,
                          std::string_view value_name, RegistryValue& value) noexcept {
  return Guarded([&] {
    // Each string is held to the limit separately, as each has its own length in the payload.
    if (instance_id.size() > protocol::kMaxRegistryString || value_name.size() > protocol::kMaxRegistryString) {
      return kStatusInvalidParameter;
    }
    std::vector<std::uint8_t> reply;
    NtStatus status =
        Ask(directory, Opcode::kQueryDeviceValue, protocol::EncodeValueQuery(instance_id, value_name), reply);
    if (!NtSuccess(status)) return status;
    return protocol::DecodeValue(reply, value) ? status : kStatusPipeBroken;
  });
}

NtStatus RestartDevice(const DeviceDirectory& directory, std::string_view instance_id) noexcept {
  return Guarded([&] {
    if (instance_id.size() > protocol::kMaxRegistryString) return kStatusInvalidParameter;
    std::vector<std::uint8_t> reply;
    // A successful restart has no result to decode; payload bytes in the reply are received within
    // the limit and dropped.
    return Ask(directory, Opcode::kRestartDevice, protocol::EncodeString(instance_id), reply);
  });
}

// The overloads without a directory look it up on each call, so a changed environment takes effect
// at the next request. The inner call has its own guard, and its status passes through unchanged.
NtStatus ClassGuidsFromName(std::string_view class_name, std::vector<ClassGuid>& guids) noexcept {
  return WithEnvironment([&](const DeviceDirectory& d) { return ClassGuidsFromName(d, class_name, guids); });
}

NtStatus PresentDevices(const ClassGuid& class_guid, std::vector<DeviceInfo>& devices) noexcept {
  return WithEnvironment([&](const DeviceDirectory& d) { return PresentDevices(d, class_guid, devices); });
}

NtStatus QueryDeviceValue(std::string_view instance_id, std::string_view value_name,
                          RegistryValue& value) noexcept {
  return WithEnvironment(
      [&](const DeviceDirectory& d) { return QueryDeviceValue(d, instance_id, value_name, value); });
}

NtStatus RestartDevice(std::string_view instance_id) noexcept {
  return WithEnvironment([&](const DeviceDirectory& d) { return RestartDevice(d, instance_id); });
}

}  // namespace tk::platform
