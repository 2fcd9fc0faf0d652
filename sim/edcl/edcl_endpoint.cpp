#include "edcl/edcl_endpoint.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

namespace tk::sim::edcl {
namespace {

// How often the serving thread looks at the stop flag.
constexpr std::chrono::milliseconds kStopCheck{50};
// Most requests answered together: as many as the port takes in one go.
constexpr std::size_t kLargestBatch = RawPort::kMostAtOnce;

}  // namespace

EdclEndpoint::EdclEndpoint(hw::BoardBus& bus, firmware::BoardFirmware& firmware, const MacAddress& board,
                           const EdclFaults& faults)
    : responder_(bus, firmware, board, faults), faults_(faults) {}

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
  // Woken by a request, this thread does not take the processor from a host
  // that shares it, so that a host with several requests to send sends them
  // all before they are taken together. Its share of the processor stays the
  // same; where the policy cannot be had it serves as it is.
  sched_param normal{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &normal);
  // Room for the largest frame an interface hands over; longer ones are skipped.
  std::array<std::array<std::uint8_t, 2048>, kLargestBatch> frames;
  std::array<std::span<std::uint8_t>, kLargestBatch> frameRoom;
  for (std::size_t i = 0; i < kLargestBatch; ++i) frameRoom[i] = frames[i];
  std::array<std::size_t, kLargestBatch> lengths;
  // Requests that came together are answered together: a host with several
  // requests in flight is then woken once for their replies, not once each.
  std::array<std::array<std::uint8_t, kMaxFrame>, kLargestBatch> replies;
  std::array<std::span<const std::uint8_t>, kLargestBatch> batch;
  while (!stop_) {
    long taken = port_.Receive(frames[0], kStopCheck);
    if (taken > 0) {
      lengths[0] = static_cast<std::size_t>(taken);
      // And what came with it.
      const long more = port_.TryReceive(std::span(frameRoom).subspan(1), std::span(lengths).subspan(1));
      taken = more < 0 ? more : 1 + more;
    }
    std::size_t count = 0;
    for (long i = 0; i < taken; ++i) {
      const std::size_t replyLength =
          responder_.Handle(std::span<const std::uint8_t>(frames[i].data(), lengths[i]), replies[count]);
      if (replyLength == 0) continue;
      if (faults_.replyDelay.count() > 0) {
        // A slow board answers each request on its own, late.
        if (!Delay()) return;
        port_.Send(std::span<const std::uint8_t>(replies[count].data(), replyLength));
      } else {
        batch[count] = std::span<const std::uint8_t>(replies[count].data(), replyLength);
        ++count;
      }
    }
    // A reply that cannot be sent is lost, as on a wire.
    port_.SendAll(std::span<const std::span<const std::uint8_t>>(batch.data(), count));
    if (taken < 0) {
      std::fprintf(stderr, "tk40912sim: the EDCL port failed; it no longer answers\n");
      return;
    }
  }
}

}  // namespace tk::sim::edcl
