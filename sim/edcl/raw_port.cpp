#include "edcl/raw_port.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tk::sim::edcl {

RawPort::~RawPort() { Close(); }

bool RawPort::Open(const std::string& interface, std::string& error) {
  Close();
  const unsigned index = if_nametoindex(interface.c_str());
  if (index == 0) {
    error = "no network interface '" + interface + "'";
    return false;
  }
  // Protocol 0: the socket takes in nothing until it is bound to the
  // interface. Opened for every protocol, it would queue the frames of every
  // interface of the system until the bind, and a request meant for another
  // link would be carried out here.
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("cannot open a packet socket: ") + std::strerror(errno);
    return false;
  }
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(ETH_P_ALL);
  address.sll_ifindex = static_cast<int>(index);
  packet_mreq membership{};
  membership.mr_ifindex = static_cast<int>(index);
  membership.mr_type = PACKET_MR_PROMISC;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    error = "cannot open a packet socket on '" + interface + "': " + std::strerror(errno);
    close(fd);
    return false;
  }
  fd_ = fd;
  interfaceIndex_ = static_cast<int>(index);
  return true;
}

void RawPort::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

long RawPort::Receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Frames that come back to back are taken without a poll each: the port
  // polls only once it has found nothing waiting.
  bool poll_first = false;
  for (;;) {
    if (poll_first) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      const int polled = poll(&ready, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
      if (polled < 0 && errno != EINTR) return -1;
      if (polled <= 0) {
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        continue;
      }
    }
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC: the frame's real length, so that a longer one is seen as such.
    const ssize_t length = recvfrom(fd_, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (length < 0) {
      // An interface that went down reports it once; the port waits on.
      if (errno == EAGAIN || errno == EINTR || errno == ENETDOWN) {
        if (errno == EAGAIN && poll_first && std::chrono::steady_clock::now() >= deadline) return 0;
        poll_first = true;
        continue;
      }
      return -1;
    }
    if (from.sll_pkttype == PACKET_OUTGOING || from.sll_ifindex != interfaceIndex_) continue;
    if (static_cast<std::size_t>(length) > buffer.size()) continue;
    return static_cast<long>(length);
  }
}

long RawPort::TryReceive(std::span<const std::span<std::uint8_t>> buffers, std::span<std::size_t> lengths) {
  const std::size_t room = std::min({buffers.size(), lengths.size(), kMostAtOnce});
  sockaddr_ll from[kMostAtOnce];
  iovec vectors[kMostAtOnce];
  mmsghdr messages[kMostAtOnce];
  for (;;) {
    for (std::size_t i = 0; i < room; ++i) {
      from[i] = sockaddr_ll{};
      vectors[i] = {buffers[i].data(), buffers[i].size()};
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_name = &from[i];
      messages[i].msg_hdr.msg_namelen = sizeof from[i];
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int got = recvmmsg(fd_, messages, static_cast<unsigned>(room), MSG_TRUNC | MSG_DONTWAIT, nullptr);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == ENETDOWN ? 0 : -1;
    }
    // Frames the interface sent itself, frames of another interface and
    // frames too long for their buffer (msg_len is the real length) are left
    // out.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
      if (from[i].sll_pkttype == PACKET_OUTGOING || from[i].sll_ifindex != interfaceIndex_ ||
          messages[i].msg_len > buffers[i].size()) {
        continue;
      }
      if (kept != i) std::memcpy(buffers[kept].data(), buffers[i].data(), messages[i].msg_len);
      lengths[kept++] = messages[i].msg_len;
    }
    if (kept > 0 || got == 0) return static_cast<long>(kept);
  }
}

struct RawPort::Destination {
  sockaddr_ll address{};
};

RawPort::Destination RawPort::DestinationOf(std::span<const std::uint8_t> frame) const {
  Destination to;
  to.address.sll_family = AF_PACKET;
  to.address.sll_ifindex = interfaceIndex_;
  to.address.sll_halen = 6;
  std::memcpy(to.address.sll_addr, frame.data(), 6);
  return to;
}

bool RawPort::SendAll(std::span<const std::span<const std::uint8_t>> frames) {
  bool ok = true;
  while (!frames.empty()) {
    const std::size_t count = std::min(frames.size(), kMostAtOnce);
    Destination to[kMostAtOnce];
    iovec vectors[kMostAtOnce];
    mmsghdr messages[kMostAtOnce];
    for (std::size_t i = 0; i < count; ++i) {
      to[i] = DestinationOf(frames[i]);
      vectors[i] = {const_cast<std::uint8_t*>(frames[i].data()), frames[i].size()};
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_name = &to[i].address;
      messages[i].msg_hdr.msg_namelen = sizeof to[i].address;
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int sent = sendmmsg(fd_, messages, static_cast<unsigned>(count), 0);
    // What was not sent together goes one by one (and a frame that cannot
    // be sent at all is lost, as on a wire).
    const std::size_t done = sent > 0 ? static_cast<std::size_t>(sent) : 0;
    for (std::size_t i = done; i < count; ++i) ok = Send(frames[i]) && ok;
    frames = frames.subspan(count);
  }
  return ok;
}

bool RawPort::Send(std::span<const std::uint8_t> frame) {
  Destination to = DestinationOf(frame);
  const ssize_t sent =
      sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to.address), sizeof to.address);
  return sent == static_cast<ssize_t>(frame.size());
}

}  // namespace tk::sim::edcl
