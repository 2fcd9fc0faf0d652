// A client of the board host's gdb server that speaks the remote protocol
// by hand, for requests gdb itself would never send: "$payload#cs" out, the
// acknowledgement and the reply packet in, every wait bounded.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tk::test {

class GdbWireClient {
 public:
  GdbWireClient() = default;
  ~GdbWireClient();
  GdbWireClient(const GdbWireClient&) = delete;
  GdbWireClient& operator=(const GdbWireClient&) = delete;

  // Connects to the server's Unix-domain socket.
  bool Connect(const std::string& path);
  // Sends a request and returns the payload of the reply packet, or nothing
  // when none came within `limit`.
  std::optional<std::string> Request(const std::string& payload,
                                     std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Sends a request without waiting for anything; false when the socket
  // would take no more.
  bool SendOnly(const std::string& payload);

 private:
  int fd_ = -1;
  std::string pending_;  // bytes read past the last reply
};

}  // namespace tk::test
