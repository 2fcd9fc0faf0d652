/*
 * Plays a board at the far end of a veth link: a background thread takes raw Ethernet frames,
 * keeps the requests that come from the host's MAC and answers them from a sparse byte map that
 * serves as board memory. Serve filters the frames, Answer works out the replies under mutex_, and
 * Send puts them on the wire after the lock is released. Test threads set the expected sequence,
 * the script and the memory through the same mutex while the thread runs. A scripted reply alters
 * the normal answer after it was built, so a write has already landed and the sequence number has
 * already moved on.
 */
#include "board_responder.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace tk::test {

namespace {

constexpr uint32_t kRefused = 1u << 17;

// EDCL header words are big-endian: bytes 00 0C A0 14 give 0x000CA014. Widening each high byte to
// uint32_t first keeps the shift by 24 out of a signed int's sign bit.
uint32_t Load32(const uint8_t* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

void Store32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

BoardResponder::BoardResponder() {
  interface_index_ = static_cast<int>(if_nametoindex(kBoardInterface));
  // Protocol 0 until the bind: no frame of another interface is queued.
  socket_ = ::socket(AF_PACKET, SOCK_RAW, 0);
  // if_nametoindex gives 0 for an interface that does not exist.
  if (interface_index_ == 0 || socket_ < 0) throw std::runtime_error("board responder: no raw socket on the board end");
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(ETH_P_ALL);
  address.sll_ifindex = interface_index_;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket_);
    throw std::runtime_error("board responder: cannot bind to the board end");
  }
  // Started last, so Serve finds the socket bound, and a constructor that throws earlier leaves no
  // running thread behind.
  thread_ = std::thread([this] { Serve(); });
}

BoardResponder::~BoardResponder() {
  // The order matters: Serve sees the flag after at most one 20 ms poll without traffic, and the
  // socket is closed only once the thread has stopped using it.
  stop_ = true;
  thread_.join();
  ::close(socket_);
}

void BoardResponder::ExpectSequence(uint32_t sequence) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Sequence numbers have 14 bits, so 0x4000 wraps to 0.
  expected_ = sequence & 0x3FFF;
}

void BoardResponder::Script(std::vector<ScriptedReply> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces replies still waiting from an earlier script.
  script_.assign(replies.begin(), replies.end());
}

std::vector<EdclRequest> BoardResponder::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void BoardResponder::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

uint32_t BoardResponder::Word(uint32_t address) {
  uint32_t value = 0;
  const std::vector<uint8_t> bytes = Bytes(address, 4);
  std::memcpy(&value, bytes.data(), 4);
  return value;
}

void BoardResponder::SetWord(uint32_t address, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stores the value in the host's byte order, as Word reads it back.
  for (uint32_t i = 0; i < 4; ++i) memory_[address + i] = reinterpret_cast<const uint8_t*>(&value)[i];
}

std::vector<uint8_t> BoardResponder::Bytes(uint32_t address, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) {
    auto it = memory_.find(address + static_cast<uint32_t>(i));
    // An address that was not written reads as 0, and looking it up adds nothing to the map.
    bytes[i] = it == memory_.end() ? 0 : it->second;
  }
  return bytes;
}

void BoardResponder::Serve() {
  // The count field holds at most 0x3FF, so a write frame needs up to 52 + 1023 = 1075 bytes.
  std::vector<uint8_t> buffer(2048);
  while (!stop_) {
    pollfd ready{socket_, POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    sockaddr_ll from{};
    socklen_t from_length = sizeof from;
    const ssize_t got = ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    // A packet socket on ETH_P_ALL is also shown frames leaving the interface; those must not be
    // taken for requests.
    if (got <= 0 || from.sll_pkttype == PACKET_OUTGOING || from.sll_ifindex != interface_index_) continue;
    const std::vector<uint8_t> frame(buffer.begin(), buffer.begin() + got);
    // Requests: from the host MAC, IPv4, UDP, with the whole EDCL header.
    if (frame.size() < 52 || std::memcmp(frame.data() + 6, kHostMac.data(), 6) != 0) continue;
    // Ethernet takes 14 bytes, so the IPv4 protocol byte is at 14 + 9 = 23, where 17 is UDP. The
    // fixed offsets used from here on assume a 20-byte IP header: ports from 34, control word at
    // 44, address at 48, data from 52.
    if (frame[12] != 0x08 || frame[13] != 0x00 || frame[23] != 17) continue;
    Answer(frame);
  }
}

// The IP header is the request's own, with its addresses not swapped, and the UDP length and
// checksum stay zero. The caller fills in the payload.
std::vector<uint8_t> BoardResponder::ReplyFrame(const EdclRequest& request, uint32_t control, size_t payload) const {
  std::vector<uint8_t> reply(52 + payload, 0);
  std::memcpy(reply.data(), kHostMac.data(), 6);
  std::memcpy(reply.data() + 6, kBoardMac.data(), 6);
  std::memcpy(reply.data() + 12, request.frame.data() + 12, 22);  // EtherType and IP header
  // UDP: from the board's port back to the port the request came from.
  std::memcpy(reply.data() + 34, request.frame.data() + 36, 2);
  std::memcpy(reply.data() + 36, request.frame.data() + 34, 2);
  Store32(reply.data() + 44, control);
  Store32(reply.data() + 48, request.address);
  return reply;
}

void BoardResponder::Answer(const std::vector<uint8_t>& frame) {
  EdclRequest request;
  request.control = Load32(frame.data() + 44);
  request.address = Load32(frame.data() + 48);
  request.frame_length = frame.size();
  request.frame = frame;

  std::vector<std::vector<uint8_t>> replies;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged before the sequence check, so refused requests show up in requests() too.
    requests_.push_back(request);
    ScriptedReply scripted;
    if (!script_.empty()) {
      // Each request uses up one scripted entry, even one that is out of step; with an empty
      // script the default kNormal applies.
      scripted = script_.front();
      script_.pop_front();
    }
    const uint32_t n = request.count();
    if (request.sequence() != expected_) {
      // Out of step: refused, with the number the board expects.
      replies.push_back(ReplyFrame(request, (expected_ << 18) | kRefused, 0));
    } else {
      expected_ = (expected_ + 1) & 0x3FFF;
      const size_t payload = request.write() ? 0 : n;
      // Bit 17 marks a write in a request but a refusal in a reply, so it has to be cleared when a
      // write is accepted.
      std::vector<uint8_t> reply = ReplyFrame(request, request.control & ~kRefused, payload);
      if (request.write()) {
        // Stops at the end of the frame when the count promises more data than arrived.
        for (uint32_t i = 0; i < n && 52 + i < frame.size(); ++i) memory_[request.address + i] = frame[52 + i];
      } else {
        for (uint32_t i = 0; i < n; ++i) {
          auto it = memory_.find(request.address + i);
          reply[52 + i] = it == memory_.end() ? 0 : it->second;
        }
      }
      replies.push_back(std::move(reply));
    }
    switch (scripted.kind) {
      case ScriptedReply::kNormal:
        break;
      case ScriptedReply::kRefuse:
        Store32(replies.back().data() + 44, Load32(replies.back().data() + 44) | kRefused);
        break;
      case ScriptedReply::kShort:
        replies.back().resize(scripted.length);
        break;
      case ScriptedReply::kNone:
        replies.clear();
        break;
      case ScriptedReply::kLate:
        // Held until the next request whose own entry is not kLate.
        late_ = std::move(replies);
        replies.clear();
        break;
      case ScriptedReply::kDecoyFirst: {
        // Two frames the reply filter must drop: another source MAC, and
        // the board's MAC but another host port. Both carry a refusal.
        std::vector<uint8_t> foreign = replies.back();
        // Byte 11 is the last byte of the source MAC; byte 37, changed below, is the low byte of
        // the destination port.
        foreign[11] ^= 0x01;
        Store32(foreign.data() + 44, kRefused);
        std::vector<uint8_t> other_port = replies.back();
        other_port[37] ^= 0x01;
        Store32(other_port.data() + 44, kRefused);
        replies.insert(replies.begin(), {foreign, other_port});
        break;
      }
    }
    // Runs after the switch, so a held reply goes out ahead of the new one, and goes out alone if
    // the new one is kNone.
    if (scripted.kind != ScriptedReply::kLate && !late_.empty()) {
      replies.insert(replies.begin(), late_.begin(), late_.end());
      late_.clear();
    }
  }
  for (const std::vector<uint8_t>& reply : replies) Send(reply);
}

void BoardResponder::Send(const std::vector<uint8_t>& frame) {
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = interface_index_;
  to.sll_halen = 6;
  std::memcpy(to.sll_addr, frame.data(), 6);
  ::sendto(socket_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

}  // namespace tk::test
