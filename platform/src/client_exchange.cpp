// Connecting to the board host's sockets and exchanging one request.
#include "client_exchange.h"

#include <cerrno>
#include <cstring>

namespace platform::detail {

NtStatus ConnectEntry(const DeviceDirectory& directory, const std::string& entry, UniqueFd& fd) {
  if (auto error = directory.CheckForClient()) {
    return error == std::errc::no_such_file_or_directory ? kStatusObjectNameNotFound : kStatusAccessDenied;
  }
  const std::string path = directory.SocketPath(entry);
  if (path.empty()) return kStatusObjectNameInvalid;
  if (auto error = directory.CheckSocket(path)) {
    return error == std::errc::no_such_file_or_directory ? kStatusObjectNameNotFound : kStatusAccessDenied;
  }
  int socket = ConnectUnix(path);
  if (socket < 0) {
    switch (errno) {
      case ENOENT:
      case ECONNREFUSED:  // a socket file left behind by a host that is gone
        return kStatusObjectNameNotFound;
      case EACCES:
      case EPERM:
        return kStatusAccessDenied;
      default:
        return kStatusUnsuccessful;
    }
  }
  fd = UniqueFd(socket);
  return kStatusSuccess;
}

bool SendRequest(int fd, const protocol::RequestHeader& header, std::span<const std::uint8_t> payload) {
  iovec iov[2] = {{const_cast<protocol::RequestHeader*>(&header), sizeof header},
                  {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
  return SendAll(fd, iov, payload.empty() ? 1 : 2);
}

bool ReceiveReply(int fd, protocol::Opcode opcode, std::uint32_t sequence, std::span<std::uint8_t> room,
                  protocol::ReplyHeader& reply) {
  // The header and as much of the payload as has arrived come in one call;
  // the server sends nothing past the reply, so nothing of a later message
  // can be caught here.
  std::uint8_t header[protocol::kHeaderSize];
  iovec iov[2] = {{header, sizeof header}, {room.data(), room.size()}};
  std::size_t received = 0;
  while (received < sizeof header) {
    int first = 0;
    iovec rest[2] = {iov[0], iov[1]};
    first = AdvanceVectors(rest, 2, received);
    std::size_t got = ReceiveSome(fd, rest + first, (room.empty() ? 1 : 2) - first);
    if (got == 0) return false;
    received += got;
  }
  std::memcpy(&reply, header, sizeof header);
  if (!protocol::ReplyMatches(reply, opcode, sequence, room.size())) return false;
  const std::size_t payload_received = received - sizeof header;
  if (payload_received > reply.payload_length) return false;
  return ReceiveAll(fd, room.data() + payload_received, reply.payload_length - payload_received);
}

}  // namespace platform::detail
