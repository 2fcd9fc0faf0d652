// The board host: a machine with the tk40912pci driver loaded and simulated
// boards plugged, added and started, whose devices and registry are served
// to other processes through the device directory.
//
// Device requests become the driver's IRPs through tk::kernel::DeviceFile:
// one driver file object per client handle; reads and writes go straight
// between the server's buffer and the board (the MDL is built over it), I/O
// controls are buffered. Requests of different clients run at once; the
// driver queues the transfers of a board and runs I/O controls at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "debug/gdb_server.h"
#include "edcl/edcl_endpoint.h"
#include "host_options.h"
#include "platform/device_server.h"
#include "simulated_board.h"
#include "trace/recorder.h"
#include "tk_kernel/machine.h"

namespace tk::sim::host {

class BoardHost final : private platform::DeviceHandler, private platform::RegistryHandler {
 public:
  explicit BoardHost(const HostOptions& options);
  ~BoardHost() override;  // Stop()
  BoardHost(const BoardHost&) = delete;
  BoardHost& operator=(const BoardHost&) = delete;

  // Loads the driver and brings up the boards, and board 0's debug link when
  // an interface is given; a message in `error` on failure.
  bool StartBoards(std::string& error);
  // Publishes the registry and every board's device in the directory, and
  // starts the gdb server.
  bool Publish(const platform::DeviceDirectory& directory, std::string& error);
  // Ends every connection and the debug link, and unpublishes; the boards
  // stay up until destruction.
  void Stop();

  // The gdb server's socket in the device directory (board 0's).
  static constexpr const char* kGdbSocketName = "tk40912gdb00";
  // Where the gdb server listens (the socket's path, or "ADDRESS:PORT"),
  // empty without one.
  std::string GdbEndpoint() const { return gdb_ ? gdb_->Endpoint() : std::string(); }
  bool GdbOnTcp() const { return gdb_ && gdb_->OnTcp(); }

  // One line per board: "tk40912pciNN: resets R, restarts S".
  std::string Report() const;

  SimulatedBoard& Board(unsigned index) { return *boards_[index]->board; }
  unsigned BoardCount() const { return static_cast<unsigned>(boards_.size()); }

 private:
  struct HostedBoard {
    std::unique_ptr<SimulatedBoard> board;
    int slot = -1;
    std::uint32_t number = 0;    // the driver's board number ("Board_number")
    std::string deviceName;      // "tk40912pciNN"
    std::string linkName;        // "\DosDevices\tk40912pciNN"
    std::string instanceId;      // the device's instance identifier
    std::mutex pnpLock;          // Plug and Play requests of the slot never overlap
    std::atomic<std::uint32_t> restarts{0};
  };

  // DeviceHandler
  platform::IoStatus Create(platform::OpenDevice& file) override;
  platform::IoStatus Close(platform::OpenDevice& file) override;
  platform::IoStatus Read(platform::OpenDevice& file, std::uint64_t position, std::span<std::uint8_t> buffer) override;
  platform::IoStatus Write(platform::OpenDevice& file, std::uint64_t position, std::span<std::uint8_t> buffer) override;
  platform::IoStatus DeviceControl(platform::OpenDevice& file, std::uint32_t code, std::span<std::uint8_t> system_buffer,
                                   std::uint32_t input_length, std::uint32_t output_length) override;
  // RegistryHandler
  platform::NtStatus ClassGuidsFromName(std::string_view class_name, std::vector<platform::ClassGuid>& guids) override;
  platform::NtStatus PresentDevices(const platform::ClassGuid& class_guid,
                                    std::vector<platform::DeviceInfo>& devices) override;
  platform::NtStatus QueryDeviceValue(std::string_view instance_id, std::string_view value_name,
                                      platform::RegistryValue& value) override;
  platform::NtStatus RestartDevice(std::string_view instance_id) override;

  HostedBoard* FindInstance(std::string_view instance_id);
  static trace::Track RequestTrack(platform::OpenDevice& file);
  // The fault switch that ends the process in the middle of a request.
  void CountRequest();

  HostOptions options_;
  std::vector<std::unique_ptr<HostedBoard>> boards_;  // outlive the machine's slots
  kernel::Machine machine_;
  platform::DeviceServer server_;
  std::unique_ptr<edcl::EdclEndpoint> edcl_;
  // Destroyed before the boards: it lets their held cores go on.
  std::unique_ptr<debug::GdbServer> gdb_;
  std::atomic<std::uint64_t> requests_{0};
};

}  // namespace tk::sim::host
