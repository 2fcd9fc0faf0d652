/*
 * Frames payloads as gdb remote packets, sends them over a Unix stream socket and picks reply
 * packets out of the bytes that come back. Connect must succeed before the first send. Request
 * keeps unread bytes in pending_ between calls and takes the first whole packet in the stream, so
 * a reply to an earlier SendOnly would be returned first.
 */
#include "gdb_wire_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace tk::test {
namespace {

std::string Frame(const std::string& payload) {
  unsigned sum = 0;
  for (const char c : payload) sum += static_cast<unsigned char>(c);
  char check[4];
  // The sum is taken modulo 256: "OK" gives 0x4F + 0x4B = 0x9A, so the packet is "$OK#9a".
  std::snprintf(check, sizeof check, "%02x", sum & 0xFFu);
  return "$" + payload + "#" + check;
}

}  // namespace

GdbWireClient::~GdbWireClient() {
  if (fd_ >= 0) close(fd_);
}

bool GdbWireClient::Connect(const std::string& path) {
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero, which the copy below includes.
  if (fd_ < 0 || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool GdbWireClient::SendOnly(const std::string& payload) {
  const std::string framed = Frame(payload);
  return send(fd_, framed.data(), framed.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(framed.size());
}

std::optional<std::string> GdbWireClient::Request(const std::string& payload, std::chrono::milliseconds limit) {
  const std::string framed = Frame(payload);
  if (send(fd_, framed.data(), framed.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(framed.size())) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A whole packet: '$', the payload, '#' and two check digits.
    const auto begin = pending_.find('$');
    if (begin != std::string::npos) {
      const auto end = pending_.find('#', begin);
      // Both check digits must have arrived: in "$OK#9a" the '#' is at 3, and 5 < 6 holds.
      if (end != std::string::npos && end + 2 < pending_.size()) {
        std::string reply = pending_.substr(begin + 1, end - begin - 1);
        // Also drops whatever came before the '$', such as a '+' acknowledgement.
        pending_.erase(0, end + 3);
        return reply;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace tk::test
