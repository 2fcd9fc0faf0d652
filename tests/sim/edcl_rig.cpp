/*
 * Starts a board host in its own network namespace and talks to it in hand-built Ethernet frames.
 * Start() builds the topology, launches the host and opens the client's port, in that order;
 * Send(), Await() and Exchange() then work on that port. Replies are not matched to requests: the
 * caller compares sequence numbers itself.
 */
#include "edcl_rig.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>

#include "edcl/edcl_frame.h"
#include "server_process.h"

namespace tk::sim::edcl::test {
namespace {

// Network byte order: 0x8880 is stored as 0x88, 0x80.
void Put16(std::vector<std::uint8_t>& frame, std::size_t at, std::uint16_t value) {
  frame[at] = static_cast<std::uint8_t>(value >> 8);
  frame[at + 1] = static_cast<std::uint8_t>(value);
}

void Put32(std::vector<std::uint8_t>& frame, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) frame[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The text must be a well-formed address, since the parse result is dereferenced unchecked.
void PutMac(std::vector<std::uint8_t>& frame, std::size_t at, const std::string& text) {
  const auto mac = ParseMac(text);
  for (std::size_t i = 0; i < 6; ++i) frame[at + i] = (*mac)[i];
}

}  // namespace

std::vector<std::uint8_t> RequestFrame(std::uint32_t sequence, bool write, std::uint32_t count, std::uint32_t address,
                                       std::span<const std::uint8_t> payload) {
  // 14 bytes of Ethernet, 20 of IPv4 and 8 of UDP header put the ports at 34 and 36 and the UDP
  // payload at 42. The IP and UDP lengths and checksums stay zero.
  std::vector<std::uint8_t> frame(52, 0);
  PutMac(frame, 0, kBoardMac);
  PutMac(frame, 6, kHostMac);
  Put16(frame, 12, 0x0800);
  frame[14] = 0x45;
  frame[22] = 1;
  frame[23] = 17;
  Put16(frame, 34, kHostPort);
  Put16(frame, 36, kBoardPort);
  // Sequence in the top 14 bits, the write flag in bit 17, the count in the 10 bits from bit 7.
  // Sequence 1, write, count 4 gives 0x00060200. The masks cut larger values: a count of 1024
  // would go out as 0.
  Put32(frame, 44, ((sequence & 0x3FFF) << 18) | (write ? 1u << 17 : 0u) | ((count & 0x3FF) << 7));
  Put32(frame, 48, address);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// The body runs before the members are destroyed, so the host is stopped while its topology and
// work directory still exist.
EdclRig::~EdclRig() { StopHost(); }

bool EdclRig::Start(const std::vector<std::string>& options, std::string& error) {
  // Locally administered: 02, then the process id and a count of rigs.
  static std::atomic<unsigned> rigs{0};
  const unsigned process = static_cast<unsigned>(::getpid());
  const unsigned count = rigs++;
  // Six pairs of digits, five dashes and the terminator. Process 0x012345 with its first rig gives
  // 02-01-23-45-00-00.
  char mac[18];
  std::snprintf(mac, sizeof mac, "02-%02X-%02X-%02X-%02X-%02X", (process >> 16) & 0xFF, (process >> 8) & 0xFF,
                process & 0xFF, (count >> 8) & 0xFF, count & 0xFF);
  host_mac_ = mac;
  if (!topology_.Build(host_mac_, kBoardMac, error)) return false;
  const std::string ready = work_.File("ready");
  std::vector<std::string> command = {TK_BOARD_HOST_PATH, "--serve", "--device-dir=" + work_.File("devices"),
                                      "--ready-file=" + ready,
                                      "--edcl-interface=" + topology_.board_interface()};
  // The options join before the command is wrapped for the namespace, so they reach the board
  // host.
  command.insert(command.end(), options.begin(), options.end());
  const std::vector<std::string> line = topology_.InBoardNamespace(command);

  pid_ = tk::test::StartServer(line, work_.File("host.err"), ready, std::chrono::seconds(20), error);
  if (pid_ <= 0) return false;
  // If this fails the host is already running; StopHost() or the destructor ends it.
  return client_.Open(topology_.host_interface(), error);
}

int EdclRig::StopHost() { return tk::test::StopServer(pid_); }

std::string EdclRig::HostErrors() const { return tk::test::ReadFile(work_.File("host.err")); }

bool EdclRig::Send(std::span<const std::uint8_t> frame) { return client_.Send(frame); }

std::optional<Reply> EdclRig::Await(std::chrono::milliseconds limit) {
  const auto board = *ParseMac(kBoardMac);
  // Fixed once, so frames skipped below use up the limit instead of extending it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::array<std::uint8_t, 2048> buffer;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remainder is cut to whole milliseconds, so less than one counts as time out.
    if (left.count() <= 0) return std::nullopt;
    const long length = client_.Receive(buffer, left);
    if (length <= 0) return std::nullopt;
    const std::span<const std::uint8_t> frame(buffer.data(), static_cast<std::size_t>(length));
    // Only UDP frames from the board to the client's port; the interfaces'
    // own chatter is left out.
    if (frame.size() < 52 || !std::equal(board.begin(), board.end(), frame.begin() + 6) || frame[12] != 0x08 ||
        frame[13] != 0x00 || frame[23] != 17 || frame[36] != (kHostPort >> 8) || frame[37] != (kHostPort & 0xFF)) {
      continue;
    }
    Reply reply;
    reply.frame.assign(frame.begin(), frame.end());
    reply.control = LoadBig32(&frame[44]);
    return reply;
  }
}

// Returns the next reply to arrive, which may be a late one to an earlier request.
std::optional<Reply> EdclRig::Exchange(std::span<const std::uint8_t> frame, std::chrono::milliseconds limit) {
  if (!Send(frame)) return std::nullopt;
  return Await(limit);
}

}  // namespace tk::sim::edcl::test
