// A raw Ethernet port on one network interface (a packet socket bound to it):
// takes in every frame that arrives there, whatever its destination
// (promiscuous), and sends whole frames. Frames the interface sends itself are
// left out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tk::sim::edcl {

class RawPort {
 public:
  // Most frames TryReceive and SendAll move in one system call.
  static constexpr std::size_t kMostAtOnce = 16;

  RawPort() = default;
  ~RawPort();  // Close()
  RawPort(const RawPort&) = delete;
  RawPort& operator=(const RawPort&) = delete;

  // Opens the port on `interface`; false with a message in `error`.
  bool Open(const std::string& interface, std::string& error);
  void Close();

  // The next incoming frame within `limit` into `buffer`: its length; 0 when
  // none came; -1 on an error of the socket. Frames longer than the buffer
  // are skipped.
  long Receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds limit);
  // The frames that are already waiting, without waiting, one per buffer in
  // one system call: how many were taken (lengths[i] is the length of the
  // i-th), 0 when none was there, -1 on an error of the socket. As with
  // Receive, frames longer than their buffer are skipped.
  long TryReceive(std::span<const std::span<std::uint8_t>> buffers, std::span<std::size_t> lengths);
  bool Send(std::span<const std::uint8_t> frame);
  // Sends the frames in order in one system call where the system allows;
  // false if any of them could not be sent.
  bool SendAll(std::span<const std::span<const std::uint8_t>> frames);

  // A descriptor that becomes readable when a frame is waiting.
  int fd() const { return fd_; }

 private:
  // Where a frame goes: this interface, to the frame's destination address.
  struct Destination;
  Destination DestinationOf(std::span<const std::uint8_t> frame) const;

  int fd_ = -1;
  int interfaceIndex_ = 0;
};

}  // namespace tk::sim::edcl
