// The board host's side of the device protocol: publishes device sockets and
// the registry socket in the device directory, accepts any number of client
// connections at once (a thread each), decodes their requests and hands them
// to the handlers, then sends the replies.
//
// Handlers are called from the connection threads, concurrently for
// different connections (as dispatch routines run in their callers'
// threads); each call returns when the request is complete. An exception
// thrown by a handler becomes kStatusInternalError for that request.
//
// Limits, so that no client can wedge the server or grow it without bound:
// - a connection releases its descriptor and thread when it ends; a failed
//   accept (out of descriptors or memory) is tried again after a pause that
//   grows up to half a second;
// - at most the connection limit are open at once (all sockets together);
//   beyond it a new connection gets the refusal reply and is closed;
// - the buffers of transfers in flight share one budget: a request waits up
//   to half its request time-out for room, else it is answered with
//   kStatusInsufficientResources and its connection ends; idle buffers of
//   ended connections are kept for later ones only while they leave room;
// - a request's payload must arrive, and its reply be taken, within the
//   request time-out; a client that is slower is dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/device_directory.h"
#include "platform/device_registry.h"
#include "platform/nt_status.h"

namespace tk::platform {

namespace detail {
class SpareBuffers;
}

// One client's open handle of a device (the server's file object).
struct OpenDevice {
  std::string name;              // device name, e.g. "tk40912pci00"
  void* device_context;          // as given to PublishDevice
  void* file_context = nullptr;  // free for the handler; set it in Create
};

class DeviceHandler {
 public:
  virtual ~DeviceHandler() = default;

  // A client opens the device. A status other than success refuses the open
  // (Close is then not called).
  virtual IoStatus Create(OpenDevice& file) = 0;
  // Called exactly once for every successful Create: on the client's close,
  // when the client's connection ends, or when the device is unpublished.
  virtual IoStatus Close(OpenDevice& file) = 0;
  // Read `buffer.size()` bytes at `position` into buffer; information is the
  // number of bytes delivered (at most buffer.size()).
  virtual IoStatus Read(OpenDevice& file, std::uint64_t position, std::span<std::uint8_t> buffer) = 0;
  // Write buffer (the server's copy of the client's bytes) at `position`.
  virtual IoStatus Write(OpenDevice& file, std::uint64_t position, std::span<std::uint8_t> buffer) = 0;
  // Buffered I/O control: system_buffer holds max(input_length,
  // output_length) bytes, the input at its start; the handler leaves the
  // output there and sets information to the bytes returned (at most
  // output_length).
  virtual IoStatus DeviceControl(OpenDevice& file, std::uint32_t code, std::span<std::uint8_t> system_buffer,
                                 std::uint32_t input_length, std::uint32_t output_length) = 0;
};

class RegistryHandler {
 public:
  virtual ~RegistryHandler() = default;
  virtual NtStatus ClassGuidsFromName(std::string_view class_name, std::vector<ClassGuid>& guids) = 0;
  virtual NtStatus PresentDevices(const ClassGuid& class_guid, std::vector<DeviceInfo>& devices) = 0;
  virtual NtStatus QueryDeviceValue(std::string_view instance_id, std::string_view value_name,
                                    RegistryValue& value) = 0;
  virtual NtStatus RestartDevice(std::string_view instance_id) = 0;
};

// Memory held for transfers in flight, shared by all connections of a server.
class TransferBudget {
 public:
  explicit TransferBudget(std::size_t total) : total_(total) {}
  void SetTotal(std::size_t total);
  // Waits until `bytes` fit, at most until the deadline. False if they do
  // not fit by then (or never can).
  bool Acquire(std::size_t bytes, std::chrono::steady_clock::time_point deadline);
  void Release(std::size_t bytes);
  // Bytes charged now, and whether `bytes` more would still leave room for
  // `reserve` (used to decide whether an idle buffer may be kept).
  std::size_t Used() const;
  bool LeavesRoom(std::size_t reserve) const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t total_;
  std::size_t used_ = 0;
};

class DeviceServer {
 public:
  static constexpr unsigned kDefaultConnectionLimit = 256;
  static constexpr std::size_t kDefaultTransferBudget = std::size_t{1} << 30;  // 1 GiB

  DeviceServer(DeviceHandler& devices, RegistryHandler& registry);
  ~DeviceServer();  // Stop()
  DeviceServer(const DeviceServer&) = delete;
  DeviceServer& operator=(const DeviceServer&) = delete;

  // Largest read or write accepted (default protocol::kMaxTransfer, which is
  // also the most that can be set). Set before Start.
  void SetMaxTransfer(std::uint32_t bytes);
  // Bound of every request (see above); by default
  // protocol::kDefaultRequestTimeoutMs, at most kLongestRequestTimeoutMs.
  // Set before Start.
  void SetRequestTimeout(std::chrono::milliseconds timeout);
  // Connections open at once, at least 1. Set before Start.
  void SetConnectionLimit(unsigned connections);
  // Bytes of transfer buffers in flight; never less than the largest
  // transfer. Set before Start.
  void SetTransferBudget(std::size_t bytes);
  // Receives one line about refused connections and failed accepts (not
  // for every one: when it starts and when it has passed). Set before Start.
  void SetNotice(std::function<void(const std::string&)> notice);
  // Connections open now.
  unsigned OpenConnections() const { return open_connections_.load(); }

  // Prepares the directory (see DeviceDirectory) and publishes the registry
  // socket. A live registry socket of another server is an error
  // (std::errc::address_in_use); a stale one is replaced.
  std::error_code Start(const DeviceDirectory& directory);
  // Publishes a device socket. The name must be a valid device name
  // (NormalizeDeviceName) and not yet published here; a stale socket file of
  // that name is replaced, a live one is std::errc::address_in_use.
  std::error_code PublishDevice(std::string_view name, void* device_context);
  // Removes the socket, ends every connection to the device (their handles
  // are closed through DeviceHandler::Close) and returns when no handler call
  // for this device is running or will run. Unknown names are ignored. It
  // waits for running handler calls, so a handler of this device must not
  // call it.
  void UnpublishDevice(std::string_view name);
  // Unpublishes every device and the registry socket.
  void Stop();

  const DeviceDirectory& directory() const { return directory_; }

 private:
  struct Listener;
  struct Connection;

  std::error_code Publish(const std::string& name, void* context, bool registry);
  void Unpublish(std::unique_ptr<Listener> listener);
  void AcceptLoop(Listener& listener);
  void ServeConnection(Listener& listener, Connection& connection);
  void ServeDevice(Listener& listener, int fd);
  void ServeRegistry(int fd);
  void ReapFinished(Listener& listener);
  void Refuse(int fd);
  void Notify(const std::string& line);

  DeviceHandler& devices_;
  RegistryHandler& registry_;
  DeviceDirectory directory_;
  std::uint32_t max_transfer_;
  std::chrono::milliseconds request_timeout_;
  unsigned connection_limit_ = kDefaultConnectionLimit;
  TransferBudget budget_{kDefaultTransferBudget};
  std::unique_ptr<detail::SpareBuffers> spares_;  // idle buffers kept for later connections
  std::function<void(const std::string&)> notice_;
  std::mutex notice_mutex_;
  std::atomic<unsigned> open_connections_{0};
  std::atomic<bool> refusing_{false};
  bool started_ = false;
  std::mutex mutex_;  // guards listeners_
  std::vector<std::unique_ptr<Listener>> listeners_;
};

}  // namespace tk::platform
