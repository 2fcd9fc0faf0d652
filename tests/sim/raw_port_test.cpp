// The board host's raw port on a real interface while another interface of
// the same system is busy: the port takes in the frames of its own interface
// only, from the moment it is open.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <span>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "edcl/raw_port.h"
#include "edcl_topology.h"
#include "eventually.h"

namespace tk::sim::edcl::test {
namespace {

using namespace std::chrono_literals;

// The ether type of the busy link's frames (one for local experiments).
constexpr std::uint8_t kFloodType[2] = {0x88, 0xB5};

bool IsFlood(const std::uint8_t* frame, long length) {
  return length >= 14 && frame[12] == kFloodType[0] && frame[13] == kFloodType[1];
}

// Sends frames from the board end of `link`, inside its namespace, until
// `stop`: they arrive at the host end, in the test's namespace.
void Flood(const tk::test::EdclTopology& link, std::atomic<bool>& stop, std::atomic<long>& sent,
           std::string& error) {
  const int space = open(("/run/netns/" + link.board_namespace()).c_str(), O_RDONLY | O_CLOEXEC);
  if (space < 0 || setns(space, CLONE_NEWNET) != 0) {
    error = "cannot enter the namespace " + link.board_namespace();
    if (space >= 0) close(space);
    stop = true;
    return;
  }
  close(space);
  RawPort port;
  if (!port.Open(link.board_interface(), error)) {
    stop = true;
    return;
  }
  std::vector<std::uint8_t> frame(60, 0);
  for (int i = 0; i < 6; ++i) frame[i] = 0xFF;
  frame[6] = 0x02;
  frame[12] = kFloodType[0];
  frame[13] = kFloodType[1];
  while (!stop) {
    if (port.Send(frame)) ++sent;
  }
}

TEST(RawPortTest, TakesInNoFrameOfAnotherInterface) {
  tk::test::EdclTopology quiet, busy;
  std::string error;
  const unsigned process = static_cast<unsigned>(getpid()) & 0xFFFF;
  char mac[4][18];
  for (unsigned i = 0; i < 4; ++i) {
    std::snprintf(mac[i], sizeof mac[i], "02-7A-%02X-%02X-00-%02X", process >> 8, process & 0xFF, i);
  }
  ASSERT_TRUE(quiet.Build(mac[0], mac[1], error)) << error;
  ASSERT_TRUE(busy.Build(mac[2], mac[3], error)) << error;

  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::string flood_error;
  std::thread flood([&] { Flood(busy, stop, sent, flood_error); });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Join() {
      stop = true;
      thread.join();
    }
  } join{stop, flood};

  // The flood reaches this namespace: a port on the busy host end sees it.
  RawPort witness;
  ASSERT_TRUE(witness.Open(busy.host_interface(), error)) << error;
  std::array<std::uint8_t, 2048> buffer;
  bool seen = false;
  ASSERT_TRUE(tk::test::Eventually(
      [&] {
        const long length = witness.Receive(buffer, 100ms);
        seen = seen || IsFlood(buffer.data(), length);
        return seen || stop.load();
      }));
  ASSERT_TRUE(flood_error.empty()) << flood_error;
  ASSERT_TRUE(seen) << "the busy link carries no frame";

  // Ports opened again and again on the quiet link while the flood goes on.
  for (int round = 0; round < 100; ++round) {
    RawPort port;
    ASSERT_TRUE(port.Open(quiet.host_interface(), error)) << error;
    for (long length; (length = port.Receive(buffer, 0ms)) > 0;) {
      ASSERT_FALSE(IsFlood(buffer.data(), length)) << "a frame of the busy link in round " << round;
    }
    std::array<std::uint8_t, 2048> more[RawPort::kMostAtOnce];
    std::span<std::uint8_t> spans[RawPort::kMostAtOnce];
    for (std::size_t i = 0; i < RawPort::kMostAtOnce; ++i) spans[i] = more[i];
    std::size_t lengths[RawPort::kMostAtOnce];
    const long taken = port.TryReceive(spans, lengths);
    for (long i = 0; i < taken; ++i) {
      ASSERT_FALSE(IsFlood(more[i].data(), static_cast<long>(lengths[i]))) << "round " << round;
    }
  }
  EXPECT_GT(sent.load(), 0);
}

}  // namespace
}  // namespace tk::sim::edcl::test
