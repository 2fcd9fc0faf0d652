// The client's half of one request/reply exchange on a device or registry
// socket. Every step is bounded by the exchange's deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "platform/device_directory.h"
#include "file_range.h"
#include "platform/device_protocol.h"
#include "socket_io.h"

namespace tk::platform::detail {

// How long a client waits for one exchange: the server's request time-out
// (announced in the Create reply; the default before it) plus a margin.
std::chrono::milliseconds ClientTimeout(std::uint64_t announced_ms = 0);

// Checks the directory and the socket, then connects to the entry.
// kStatusObjectNameNotFound: no socket or nobody listening;
// kStatusAccessDenied: unsafe directory or socket; kStatusObjectNameInvalid:
// the path does not fit a socket address; kStatusIoTimeout: the server took
// no connection before the deadline.
NtStatus ConnectEntry(const DeviceDirectory& directory, const std::string& entry, UniqueFd& fd,
                      Clock::time_point deadline);

// Sends a request header and its payload in one go.
bool SendRequest(int fd, const protocol::RequestHeader& header, std::span<const std::uint8_t> payload,
                 Clock::time_point deadline);

enum class ReplyResult { kReceived, kLost, kTimedOut, kRefused };

// Receives the reply to (opcode, sequence); its payload goes straight into
// `room`, which must be large enough for it. kLost: the connection ended or
// the reply does not belong to the request; kRefused: the server refused the
// connection (reply holds its status).
ReplyResult ReceiveReply(int fd, protocol::Opcode opcode, std::uint32_t sequence, std::span<std::uint8_t> room,
                         protocol::ReplyHeader& reply, Clock::time_point deadline);

// One exchange. True when the reply came (`status` is then its status);
// false when the connection is of no further use, with `status`
// kStatusIoTimeout, the refusal's status or kStatusPipeBroken. A send that
// fails still looks for a refusal the server may have left.
bool Exchange(int fd, const protocol::RequestHeader& header, std::span<const std::uint8_t> payload,
              std::span<std::uint8_t> room, protocol::ReplyHeader& reply, Clock::time_point deadline, NtStatus& status);

// As Exchange, with the request's payload (header.payload_length bytes) sent
// from an open file from `offset` on; `sent` tells whether the file held
// them all (see SendFileRange).
bool ExchangeFromFile(int fd, const protocol::RequestHeader& header, int descriptor, std::uint64_t offset,
                      protocol::ReplyHeader& reply, Clock::time_point deadline, NtStatus& status,
                      FileSendResult& sent);

}  // namespace tk::platform::detail
