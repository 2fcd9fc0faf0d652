// A real tk40912sim serving board 0's debug link in the board namespace of an
// EDCL test topology, and a raw-frame client on the host end that builds its
// requests byte by byte. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "child_process.h"
#include "edcl/raw_port.h"
#include "edcl_topology.h"

namespace tk::sim::edcl::test {

inline const std::string kHostMac = "02-00-0A-00-00-01";
inline const std::string kBoardMac = "02-00-0A-1B-2C-3D";  // the board host's default
inline constexpr std::uint16_t kHostPort = 0x8880;
inline constexpr std::uint16_t kBoardPort = 0x88B7;
inline constexpr std::uint32_t kSyncSequence = 0x3FFF;

// A request frame: header fields as the host side lays them out, big-endian.
std::vector<std::uint8_t> RequestFrame(std::uint32_t sequence, bool write, std::uint32_t count, std::uint32_t address,
                                       std::span<const std::uint8_t> payload = {});

struct Reply {
  std::vector<std::uint8_t> frame;
  std::uint32_t control = 0;
  std::uint32_t Sequence() const { return control >> 18; }
  bool Refused() const { return (control >> 17) & 1u; }
  std::vector<std::uint8_t> Payload() const { return {frame.begin() + 52, frame.end()}; }
};

class EdclRig {
 public:
  EdclRig() = default;
  ~EdclRig();  // StopHost()
  EdclRig(const EdclRig&) = delete;
  EdclRig& operator=(const EdclRig&) = delete;

  // Builds the topology, starts the board host with `options` in the board
  // namespace and waits until it is ready; opens the client's port.
  bool Start(const std::vector<std::string>& options, std::string& error);
  // SIGTERM, a bounded wait, SIGKILL after it; the exit code, or -1.
  int StopHost();
  std::string HostErrors() const;
  // Where the board host serves its devices (TK40912_DEVICE_DIR for clients).
  std::string device_directory() const { return work_.File("devices"); }
  // The MAC address of the rig's host end: one of its own, so that a loader
  // that looks its adapter up by MAC finds this rig's and not that of a test
  // running beside it. The rig's own client frames carry kHostMac.
  const std::string& host_mac() const { return host_mac_; }

  bool Send(std::span<const std::uint8_t> frame);
  // The next reply from the board to the client's port within `limit`.
  std::optional<Reply> Await(std::chrono::milliseconds limit);
  std::optional<Reply> Exchange(std::span<const std::uint8_t> frame,
                                std::chrono::milliseconds limit = std::chrono::seconds(2));

 private:
  tk::test::EdclTopology topology_;
  tk::test::TempDir work_;
  std::string host_mac_;
  RawPort client_;
  pid_t pid_ = -1;

 public:
  pid_t pid() const { return pid_; }
};

}  // namespace tk::sim::edcl::test
