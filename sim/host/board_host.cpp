/*
 * Brings simulated boards up under the loaded driver and answers the device server's calls for
 * them. StartBoards must run before Publish, since it fills boards_ and the names that Publish
 * hands to the server; the list does not change afterwards, so the handlers walk it without a
 * lock. A device request finds its board through device_context and its driver file through
 * file_context, passes to the driver, and comes back as a status with a byte count. Registry
 * requests find a board by its instance identifier and go to the machine under the board's slot.
 */
#include "board_host.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "hw/timeline_tracks.h"
#include "tk40912pci/tk40912pci.h"

namespace tk::sim::host {
namespace {

constexpr const char* kClassName = "Vectorium Accelerators";
// The hardware ID that the bus reports for each board.
constexpr const char* kHardwareId = "PCI\\VEN_5A3E&DEV_0001";
// The setup class of the boards: one fixed identifier.
constexpr platform::ClassGuid kBoardClass{{0x6B, 0x1D, 0x40, 0x91, 0x2C, 0x5A, 0x4E, 0x11, 0x9A, 0x3E, 0x00, 0x01,
                                           0x54, 0x4B, 0x40, 0x91}};

// The driver's status goes over by value, with no translation table, so a client gets the code
// that the driver returned.
platform::NtStatus ToPlatform(NTSTATUS status) { return static_cast<platform::NtStatus>(status); }

// The byte count narrows to 32 bits. Read and Write hand the driver a ULONG length and
// DeviceControl a 32-bit one.
platform::IoStatus Result(NTSTATUS status, ULONG_PTR bytes) {
  return {ToPlatform(status), static_cast<std::uint32_t>(bytes)};
}

// Windows compares class names without regard to case.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, which a plain char above 0x7F
    // can be, so each byte is made unsigned first.
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// Valid from a successful Create, which stores the pointer, until Close takes it back.
kernel::DeviceFile* FileOf(platform::OpenDevice& file) { return static_cast<kernel::DeviceFile*>(file.file_context); }

}  // namespace

// The board's track of device requests on the run's timeline.
trace::Track BoardHost::RequestTrack(platform::OpenDevice& file) {
  // The track goes by the driver's board number, not by the position in boards_.
  return hw::BoardTrack(static_cast<HostedBoard*>(file.device_context)->number, hw::kDeviceRequestsTrack);
}

namespace {

}  // namespace

// The server gets this object twice, as its device handler and as its registry handler. Nothing is
// served until Publish starts it.
BoardHost::BoardHost(const HostOptions& options)
    : options_(options), machine_(kernel::Machine::Options{options.requestTimeout}), server_(*this, *this) {
  server_.SetRequestTimeout(options.requestTimeout);
  server_.SetConnectionLimit(options.maxConnections);
  // Widened before the shift, so that with a 64-bit size_t a budget of 4096 MiB becomes 4294967296
  // bytes instead of wrapping to 0 in 32 bits.
  server_.SetTransferBudget(static_cast<std::size_t>(options.transferBudgetMiB) << 20);
  server_.SetNotice([](const std::string& line) { std::fprintf(stderr, "tk40912sim: %s\n", line.c_str()); });
}

BoardHost::~BoardHost() { Stop(); }

// The driver is loaded first, then the boards are plugged, added and started one by one. The first
// failure ends the loop and leaves the boards before it as they are.
bool BoardHost::StartBoards(std::string& error) {
  const NTSTATUS loaded = machine_.LoadDriver(DriverEntry, "tk40912pci");
  if (!NT_SUCCESS(loaded)) {
    char text[80];
    std::snprintf(text, sizeof text, "tk40912sim: the driver failed to load (status 0x%08X)",
                  static_cast<unsigned>(loaded));
    error = text;
    return false;
  }
  for (unsigned i = 0; i < options_.boards; ++i) {
    auto hosted = std::make_unique<HostedBoard>();
    // One line per event on standard error, naming the board: a board-side
    // fault explains the time-out that a waiting loader then reports.
    auto notes = [i](const std::string& line) {
      // The whole line is built first and written in one call, so that notes from several threads
      // do not mix within a line. The index is captured by value because the board keeps the
      // callback beyond this round of the loop.
      std::string text = "tk40912sim: board " + std::to_string(i) + ", " + line + "\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    };
    hosted->board = std::make_unique<SimulatedBoard>(options_.firmware, notes);
    hosted->board->Monitor().SetNullGuard(options_.nullGuard);
    hw::FaultSwitches& faults = hosted->board->Hardware().Faults();
    // The fault switches are set before the board is plugged, so they already hold when the driver
    // first touches it.
    faults.engineErrorOnPiece = options_.engineErrorOnPiece;
    faults.acknowledgeNeverSet = options_.interruptNeverAcknowledged;

    kernel::BoardConfig config;
    config.function = &hosted->board->Function();
    config.hardwareId = kHardwareId;
    config.mapRegisterLimit = options_.mapRegisterLimit;
    config.scatterRunPages = options_.scatterRunPages;
    hosted->slot = machine_.PlugBoard(config);
    // The list takes ownership here, which empties `hosted`; the rest of the round uses the
    // reference. The HostedBoard itself stays at its heap address when the vector grows, so
    // pointers to it remain good.
    boards_.push_back(std::move(hosted));
    HostedBoard& board = *boards_.back();

    NTSTATUS status = machine_.AddBoard(board.slot);
    if (NT_SUCCESS(status)) status = machine_.StartBoard(board.slot);
    // Read after the start. A board that started but has no number counts as failed too, because
    // its device name is made from that number.
    const auto number = machine_.QueryDeviceDword(board.slot, tk40912pci::kBoardNumberValue);
    if (!NT_SUCCESS(status) || !number) {
      char text[96];
      std::snprintf(text, sizeof text, "tk40912sim: board %u failed to start (status 0x%08X)", i,
                    static_cast<unsigned>(status));
      error = text;
      return false;
    }
    board.number = *number;
    char name[32];
    // At least two digits: number 3 gives "tk40912pci03", number 12 gives "tk40912pci12".
    std::snprintf(name, sizeof name, "tk40912pci%2.2u", board.number);
    board.deviceName = name;
    board.linkName = std::string("\\DosDevices\\") + name;
    char instance[64];
    // The slot in two hex digits tells boards of the same hardware ID apart: slot 10 ends in
    // "&0A".
    std::snprintf(instance, sizeof instance, "%s\\3&11583659&0&%02X", kHardwareId, board.slot);
    board.instanceId = instance;
  }
  if (!options_.edclInterface.empty()) {
    // The debug link belongs to the first board alone, so at least one board must exist when an
    // interface is given.
    SimulatedBoard& first = *boards_.front()->board;
    edcl_ = std::make_unique<edcl::EdclEndpoint>(first.Hardware().Bus(), first.Firmware(), options_.edclMac,
                                                 options_.edclFaults);
    std::string reason;
    if (!edcl_->Start(options_.edclInterface, reason)) {
      error = "tk40912sim: EDCL: " + reason;
      return false;
    }
  }
  if (options_.gdb != HostOptions::GdbListen::None) {
    // Attached from the start; it listens once the device directory is there.
    debug::GdbServerOptions gdb;
    gdb.waitAtEntry = options_.gdbWait;
    gdb.notes = [](const std::string& line) {
      const std::string text = "tk40912sim: board 0, " + line + "\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    };
    gdb_ = std::make_unique<debug::GdbServer>(boards_.front()->board->Monitor(), gdb);
  }
  return true;
}

// A failure returns at once and leaves running what was started before it; Stop ends that.
bool BoardHost::Publish(const platform::DeviceDirectory& directory, std::string& error) {
  if (const std::error_code ec = server_.Start(directory)) {
    error = "tk40912sim: cannot serve in " + directory.path() + ": " + ec.message();
    return false;
  }
  // gdb listens before the boards' devices appear, so that no program
  // starts before it could wait for gdb.
  if (gdb_) {
    debug::GdbEndpoint endpoint;
    if (options_.gdb == HostOptions::GdbListen::Tcp) {
      endpoint.kind = debug::GdbEndpoint::Kind::Tcp;
      endpoint.address = options_.gdbAddress;
      endpoint.port = options_.gdbPort;
    } else {
      // A local socket takes its mode and group from the device directory, so the same users reach
      // gdb and the directory.
      endpoint.path = directory.SocketPath(kGdbSocketName);
      endpoint.mode = directory.SocketMode();
      endpoint.sharedWithGroup = directory.scope().shared_with_group;
      endpoint.group = directory.scope().group;
    }
    if (!gdb_->Start(endpoint, error)) return false;
  }
  for (auto& board : boards_) {
    // The board pointer given here comes back as device_context in the request handlers.
    if (const std::error_code ec = server_.PublishDevice(board->deviceName, board.get())) {
      error = "tk40912sim: cannot publish " + board->deviceName + ": " + ec.message();
      return false;
    }
  }
  return true;
}

// The gdb server and the debug link exist only when the options asked for them. The pointers stay
// set, so the destructor goes through the same calls again after an explicit Stop.
void BoardHost::Stop() {
  if (gdb_) gdb_->Stop();
  server_.Stop();
  if (edcl_) edcl_->Stop();
}

std::string BoardHost::Report() const {
  std::string text;
  for (const auto& board : boards_) {
    text += board->deviceName + ": resets " + std::to_string(board->board->Firmware().ResetsSeen()) + ", restarts " +
            std::to_string(board->restarts.load()) + "\n";
  }
  return text;
}

void BoardHost::CountRequest() {
  // With the switch at 3, three requests pass and the fourth ends the process. At 0 the test stops
  // early and nothing is counted. Reads, writes and I/O controls count; opening and closing do
  // not.
  if (options_.dieAfterRequests != 0 && ++requests_ > options_.dieAfterRequests) {
    // A board host that crashes: no reply, no clean-up.
    _exit(70);
  }
}

// Opens the driver's device by its link name. On success the file object's ownership moves into
// file_context, to be taken back by Close; on failure file_context is left untouched.
platform::IoStatus BoardHost::Create(platform::OpenDevice& file) {
  auto* board = static_cast<HostedBoard*>(file.device_context);
  std::unique_ptr<kernel::DeviceFile> opened;
  const NTSTATUS status = machine_.OpenDevice(board->linkName, &opened);
  if (!NT_SUCCESS(status)) return Result(status, 0);
  file.file_context = opened.release();
  return {platform::kStatusSuccess, 0};
}

platform::IoStatus BoardHost::Close(platform::OpenDevice& file) {
  // Takes ownership back, so the file object is freed on return even when the driver's close
  // reports an error.
  std::unique_ptr<kernel::DeviceFile> owned(FileOf(file));
  file.file_context = nullptr;
  return Result(owned->Close(), 0);
}

platform::IoStatus BoardHost::Read(platform::OpenDevice& file, std::uint64_t position, std::span<std::uint8_t> buffer) {
  CountRequest();
  trace::Scope span(RequestTrack(file), "device read");
  // Starts at 0, so a request that fails before the driver sets a count reports no bytes.
  ULONG_PTR bytes = 0;
  const NTSTATUS status = FileOf(file)->Read(position, buffer.data(), static_cast<ULONG>(buffer.size()), &bytes);
  span.End({{"position", position}, {"bytes", static_cast<std::uint64_t>(bytes)}, {"status", static_cast<std::uint32_t>(status)}});
  return Result(status, bytes);
}

platform::IoStatus BoardHost::Write(platform::OpenDevice& file, std::uint64_t position, std::span<std::uint8_t> buffer) {
  CountRequest();
  trace::Scope span(RequestTrack(file), "device write");
  ULONG_PTR bytes = 0;
  const NTSTATUS status = FileOf(file)->Write(position, buffer.data(), static_cast<ULONG>(buffer.size()), &bytes);
  span.End({{"position", position}, {"bytes", static_cast<std::uint64_t>(bytes)}, {"status", static_cast<std::uint32_t>(status)}});
  return Result(status, bytes);
}

// Input and output share the buffer, so it must hold the longer of the two lengths, and output
// overwrites the input.
platform::IoStatus BoardHost::DeviceControl(platform::OpenDevice& file, std::uint32_t code,
                                            std::span<std::uint8_t> system_buffer, std::uint32_t input_length,
                                            std::uint32_t output_length) {
  CountRequest();
  trace::Scope span(RequestTrack(file), "device control");
  ULONG_PTR bytes = 0;
  // The driver reads its input from and leaves its output in the one system buffer.
  const NTSTATUS status =
      FileOf(file)->DeviceControl(code, system_buffer.data(), input_length, system_buffer.data(), output_length, &bytes);
  span.End({{"code", code}, {"bytes", static_cast<std::uint64_t>(bytes)}, {"status", static_cast<std::uint32_t>(status)}});
  return Result(status, bytes);
}

platform::NtStatus BoardHost::ClassGuidsFromName(std::string_view class_name, std::vector<platform::ClassGuid>& guids) {
  // An unknown name is no error: the list just gets no entry.
  if (SameName(class_name, kClassName)) guids.push_back(kBoardClass);
  return platform::kStatusSuccess;
}

platform::NtStatus BoardHost::PresentDevices(const platform::ClassGuid& class_guid,
                                             std::vector<platform::DeviceInfo>& devices) {
  // Another class likewise succeeds with nothing added.
  if (!(class_guid == kBoardClass)) return platform::kStatusSuccess;
  for (const kernel::BoardInfo& info : machine_.Boards()) {
    // Only removed boards are left out; a board in another state is still listed.
    if (info.state == kernel::BoardState::Removed) continue;
    for (const auto& board : boards_) {
      if (board->slot == info.slot) devices.push_back({board->instanceId, {info.hardwareId}});
    }
  }
  return platform::kStatusSuccess;
}

platform::NtStatus BoardHost::QueryDeviceValue(std::string_view instance_id, std::string_view value_name,
                                               platform::RegistryValue& value) {
  HostedBoard* board = FindInstance(instance_id);
  if (board == nullptr) return platform::kStatusObjectNameNotFound;
  const auto dword = machine_.QueryDeviceDword(board->slot, value_name);
  if (!dword) return platform::kStatusObjectNameNotFound;
  value.type = platform::kRegDword;
  // The value travels as four raw bytes in the machine's own byte order: on a little-endian
  // machine, 3 becomes 03 00 00 00.
  value.data.resize(4);
  std::memcpy(value.data.data(), &*dword, 4);
  return platform::kStatusSuccess;
}

platform::NtStatus BoardHost::RestartDevice(std::string_view instance_id) {
  HostedBoard* board = FindInstance(instance_id);
  if (board == nullptr) return platform::kStatusObjectNameNotFound;
  // The lock is per board, so two restarts of one board follow each other while different boards
  // can restart at once.
  std::lock_guard<std::mutex> guard(board->pnpLock);
  // Counted before the attempt, so Report includes restarts that failed.
  ++board->restarts;
  return ToPlatform(machine_.RestartBoard(board->slot));
}

// Null when no board matches; both callers turn that into a name-not-found status.
BoardHost::HostedBoard* BoardHost::FindInstance(std::string_view instance_id) {
  for (auto& board : boards_) {
    if (SameName(board->instanceId, instance_id)) return board.get();
  }
  return nullptr;
}

}  // namespace tk::sim::host
