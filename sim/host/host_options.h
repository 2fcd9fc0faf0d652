// The board host's command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "edcl/edcl_faults.h"
#include "edcl/edcl_frame.h"
#include "firmware/firmware_config.h"

namespace tk::sim::host {

struct HostOptions {
  unsigned boards = 1;
  firmware::FirmwareConfig firmware;
  // Fault switches.
  std::uint32_t engineErrorOnPiece = 0;   // 0: never
  bool interruptNeverAcknowledged = false;
  std::uint32_t scatterRunPages = 0;      // 0: contiguous runs
  std::uint32_t mapRegisterLimit = 4096;
  std::uint64_t dieAfterRequests = 0;     // 0: never
  std::chrono::milliseconds requestTimeout{10000};
  unsigned maxConnections = 256;             // open at once, all sockets together
  std::uint64_t transferBudgetMiB = 1024;    // buffers of transfers in flight

  // Board 0's debug link on a network interface; none when empty.
  std::string edclInterface;
  edcl::MacAddress edclMac{0x02, 0x00, 0x0A, 0x1B, 0x2C, 0x3D};
  edcl::EdclFaults edclFaults;

  // Background mode: serve until SIGTERM or SIGINT.
  bool serve = false;
  std::string deviceDirectory;  // --device-dir; else the environment's (serve) or a fresh one
  int readyFd = -1;
  std::string readyFile;

  // The gdb server for board 0: none, a Unix-domain socket in the device
  // directory (--gdb, --gdb=unix), or TCP (--gdb=[ADDRESS:]PORT).
  enum class GdbListen : std::uint8_t { None, Unix, Tcp };
  GdbListen gdb = GdbListen::None;
  std::uint16_t gdbPort = 0;  // Tcp: 0 for any free one
  std::string gdbAddress = "127.0.0.1";
  bool gdbWait = false;  // every program start waits at its entry for gdb
  bool nullGuard = true;  // a program's NULL pointer accesses stop it

  std::vector<std::string> command;  // after "--"
  bool report = false;  // per-board counts of resets and restarts on stderr at exit
  bool help = false;
  bool version = false;

  std::string traceFile;     // --trace: the run's timeline
  std::string profileFile;   // --profile: the cores' pc samples
  unsigned profileRate = 1000;  // --profile-rate, samples per second of host time
};

// Parses argv; false with a message in `error` on a usage error (exit status 2).
bool ParseHostOptions(int argc, char** argv, HostOptions& options, std::string& error);
const char* HostUsage();

}  // namespace tk::sim::host
