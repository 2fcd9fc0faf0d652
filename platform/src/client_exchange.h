// The client's half of one request/reply exchange on a device or registry
// socket.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/device_directory.h"
#include "platform/device_protocol.h"
#include "socket_io.h"

namespace platform::detail {

// Checks the directory and the socket, then connects to the entry.
// kStatusObjectNameNotFound: no socket or nobody listening;
// kStatusAccessDenied: unsafe directory or socket; kStatusObjectNameInvalid:
// the path does not fit a socket address.
NtStatus ConnectEntry(const DeviceDirectory& directory, const std::string& entry, UniqueFd& fd);

// Sends a request header and its payload in one go.
bool SendRequest(int fd, const protocol::RequestHeader& header, std::span<const std::uint8_t> payload);

// Receives the reply to (opcode, sequence); its payload goes straight into
// `room`, which must be large enough for it. False on a lost connection or a
// reply that does not belong to the request.
bool ReceiveReply(int fd, protocol::Opcode opcode, std::uint32_t sequence, std::span<std::uint8_t> room,
                  protocol::ReplyHeader& reply);

}  // namespace platform::detail
