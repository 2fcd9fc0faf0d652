#include "edcl/edcl_endpoint.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

namespace tk::sim::edcl {
namespace {

// How often the serving thread looks at the stop flag.
constexpr std::chrono::milliseconds kStopCheck{50};

}  // namespace

EdclEndpoint::EdclEndpoint(hw::BusMemory& memory, const hw::WindowDecoder& decoder,
                           firmware::BoardFirmware& firmware, const MacAddress& board, const EdclFaults& faults)
    : responder_(memory, decoder, firmware, board, faults), faults_(faults) {}

EdclEndpoint::~EdclEndpoint() { Stop(); }

bool EdclEndpoint::Start(const std::string& interface, std::string& error) {
  if (!port_.Open(interface, error)) return false;
  stop_ = false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void EdclEndpoint::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  port_.Close();
}

bool EdclEndpoint::Delay() {
  const auto until = std::chrono::steady_clock::now() + faults_.replyDelay;
  while (std::chrono::steady_clock::now() < until) {
    if (stop_) return false;
    const auto left = until - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kStopCheck));
  }
  return true;
}

void EdclEndpoint::Serve() {
  // Room for the largest frame an interface hands over; longer ones are skipped.
  std::array<std::uint8_t, 2048> frame;
  std::array<std::uint8_t, kMaxFrame> reply;
  while (!stop_) {
    const long length = port_.Receive(frame, kStopCheck);
    if (length < 0) {
      std::fprintf(stderr, "tk40912sim: the EDCL port failed; it no longer answers\n");
      return;
    }
    if (length == 0) continue;
    const std::size_t replyLength =
        responder_.Handle(std::span<const std::uint8_t>(frame.data(), static_cast<std::size_t>(length)), reply);
    if (replyLength == 0) continue;
    if (faults_.replyDelay.count() > 0 && !Delay()) return;
    // A reply that cannot be sent is lost, as on a wire.
    port_.Send(std::span<const std::uint8_t>(reply.data(), replyLength));
  }
}

}  // namespace tk::sim::edcl
