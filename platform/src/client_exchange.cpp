// Connecting to the board host's sockets and exchanging one request.
#include "client_exchange.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tk::platform::detail {

// Zero means that nothing was announced. A larger value is capped before the margin is added, so a
// huge announcement neither overflows the sum nor makes the client wait without end.
std::chrono::milliseconds ClientTimeout(std::uint64_t announced_ms) {
  std::uint64_t server_ms = protocol::kDefaultRequestTimeoutMs;
  if (announced_ms != 0) server_ms = std::min<std::uint64_t>(announced_ms, protocol::kLongestRequestTimeoutMs);
  return std::chrono::milliseconds(server_ms + protocol::kClientTimeoutMarginMs);
}

// Goes from the directory to the socket file to the connection and stops at the first failure;
// `fd` is assigned only on success.
NtStatus ConnectEntry(const DeviceDirectory& directory, const std::string& entry, UniqueFd& fd,
                      Clock::time_point deadline) {
  if (auto error = directory.CheckForClient()) {
    return error == std::errc::no_such_file_or_directory ? kStatusObjectNameNotFound : kStatusAccessDenied;
  }
  const std::string path = directory.SocketPath(entry);
  // SocketPath returns an empty string when the path would not fit a socket address with its
  // terminating zero.
  if (path.empty()) return kStatusObjectNameInvalid;
  if (auto error = directory.CheckSocket(path)) {
    return error == std::errc::no_such_file_or_directory ? kStatusObjectNameNotFound : kStatusAccessDenied;
  }
  int socket = ConnectUnix(path, deadline);
  if (socket < 0) {
    switch (errno) {
      case ENOENT:
      case ECONNREFUSED:  // a socket file left behind by a host that is gone
        return kStatusObjectNameNotFound;
      case EACCES:
      case EPERM:
        return kStatusAccessDenied;
      case ETIMEDOUT:
        return kStatusIoTimeout;
      default:
        return kStatusUnsuccessful;
    }
  }
  fd = UniqueFd(socket);
  return kStatusSuccess;
}

bool SendRequest(int fd, const protocol::RequestHeader& header, std::span<const std::uint8_t> payload,
                 Clock::time_point deadline) {
  // iovec has only non-const pointers, hence the casts; sending just reads the bytes.
  iovec iov[2] = {{const_cast<protocol::RequestHeader*>(&header), sizeof header},
                  {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
  // Without a payload only the header's vector is passed.
  return SendAll(fd, iov, payload.empty() ? 1 : 2, deadline);
}

ReplyResult ReceiveReply(int fd, protocol::Opcode opcode, std::uint32_t sequence, std::span<std::uint8_t> room,
                         protocol::ReplyHeader& reply, Clock::time_point deadline) {
  // Tells a time-out from a closed connection by errno alone, so errno is cleared before each
  // receive; a stale ETIMEDOUT would otherwise pass for a time-out.
  auto lost = [] { return errno == ETIMEDOUT ? ReplyResult::kTimedOut : ReplyResult::kLost; };
  // The header and as much of the payload as has arrived come in one call;
  // the server sends nothing past the reply, so nothing of a later message
  // can be caught here.
  std::uint8_t header[protocol::kHeaderSize];
  iovec iov[2] = {{header, sizeof header}, {room.data(), room.size()}};
  std::size_t received = 0;
  // Runs until the header is whole; payload bytes that come along land in `room` already. The
  // vectors are copied afresh each round because `received` counts from the start of the reply.
  while (received < sizeof header) {
    int first = 0;
    iovec rest[2] = {iov[0], iov[1]};
    first = AdvanceVectors(rest, 2, received);
    errno = 0;
    // The reply is never there as the wait begins: poll for it first.
    const ReceiveWait wait = received == 0 ? ReceiveWait::kPollFirst : ReceiveWait::kReceiveFirst;
    std::size_t got = ReceiveSome(fd, rest + first, (room.empty() ? 1 : 2) - first, deadline, wait);
    if (got == 0) return lost();
    received += got;
  }
  std::memcpy(&reply, header, sizeof header);
  // Tested before the match, because a refusal ends the exchange whatever opcode and sequence it
  // carries.
  if (protocol::IsRefusal(reply)) return ReplyResult::kRefused;
  if (!protocol::ReplyMatches(reply, opcode, sequence, room.size())) return ReplyResult::kLost;
  const std::size_t payload_received = received - sizeof header;
  // More bytes than the reply announces means it cannot be trusted to be ours; the test also keeps
  // the subtraction below from wrapping.
  if (payload_received > reply.payload_length) return ReplyResult::kLost;
  errno = 0;
  // Fetches only what is still missing: with a payload of 80 bytes of which 30 came with the
  // header, it reads 50 more to room.data() + 30.
  if (!ReceiveAll(fd, room.data() + payload_received, reply.payload_length - payload_received, deadline)) {
    return lost();
  }
  return ReplyResult::kReceived;
}

namespace {

// The rest of an exchange once its request was sent (`sent_ok`) or not.
bool FinishExchange(int fd, const protocol::RequestHeader& header, bool sent_ok, std::span<std::uint8_t> room,
                    protocol::ReplyHeader& reply, Clock::time_point deadline, NtStatus& status) {
  const auto opcode = static_cast<protocol::Opcode>(header.opcode);
  // errno must still be the one the failed send left, so nothing that may change it can go between
  // the send and this test.
  if (!sent_ok) {
    status = kStatusPipeBroken;
    if (errno == ETIMEDOUT) {
      status = kStatusIoTimeout;
      return false;
    }
    // A server that refused the connection closed it after its refusal.
    const auto shortly = std::min(deadline, DeadlineAfter(std::chrono::milliseconds(100)));
    // Waits at most 100 ms, and never past the deadline. The empty room is enough, as only a
    // refusal matters here; any other result leaves kStatusPipeBroken.
    if (ReceiveReply(fd, opcode, header.sequence, {}, reply, shortly) == ReplyResult::kRefused) status = reply.status;
    return false;
  }
  switch (ReceiveReply(fd, opcode, header.sequence, room, reply, deadline)) {
    case ReplyResult::kReceived:
      // True means that the reply arrived, even if its status is a failure; the connection can
      // still be used.
      status = reply.status;
      return true;
    case ReplyResult::kRefused:
      status = reply.status;
      return false;
    case ReplyResult::kTimedOut:
      status = kStatusIoTimeout;
      return false;
    case ReplyResult::kLost:
      break;
  }
  status = kStatusPipeBroken;
  return false;
}

}  // namespace

bool Exchange(int fd, const protocol::RequestHeader& header, std::span<const std::uint8_t> payload,
              std::span<std::uint8_t> room, protocol::ReplyHeader& reply, Clock::time_point deadline,
              NtStatus& status) {
  // Cleared so that FinishExchange does not take an older ETIMEDOUT for this send's.
  errno = 0;
  const bool sent_ok = SendRequest(fd, header, payload, deadline);
  return FinishExchange(fd, header, sent_ok, room, reply, deadline, status);
}

bool ExchangeFromFile(int fd, const protocol::RequestHeader& header, int descriptor, std::uint64_t offset,
                      protocol::ReplyHeader& reply, Clock::time_point deadline, NtStatus& status,
                      FileSendResult& sent) {
  errno = 0;
  // Set first, so that a header that could not be sent also reports kFailed.
  sent = FileSendResult::kFailed;
  bool sent_ok = SendRequest(fd, header, {}, deadline);
  if (sent_ok) {
    sent = SendFileRange(fd, descriptor, offset, header.payload_length, deadline);
    // Only kFailed counts as a broken send. After any other result the reply is awaited as usual,
    // and the caller learns from `sent` whether the file held all the bytes.
    sent_ok = sent != FileSendResult::kFailed;
  }
  return FinishExchange(fd, header, sent_ok, {}, reply, deadline, status);
}

}  // namespace tk::platform::detail
