// An open device: the client side of one handle of a device that the board
// host serves. Each open DeviceFile is one connection to the device's socket.
// On Windows it is a handle of the driver's device itself
// (src/device_file_win32.cpp).
//
// Semantics follow those of a synchronous device handle:
//  - Open succeeds only if the board host accepted the create request;
//  - Read/Write at the current position advance it by the bytes transferred
//    on success; ReadAt/WriteAt name the position and leave it alone;
//  - a request succeeded when its status is a success code; bytes transferred
//    are the device's byte count on success and 0 on failure
//    (IoStatus::Transferred());
//  - Read delivers its bytes straight into the caller's buffer (as direct I/O
//    does, the bytes the device moved before an error are there too);
//  - Control copies the device's output bytes into the output buffer unless
//    the status is an error (buffered I/O); information is the bytes returned.
// A board host that goes away makes the request fail with kStatusPipeBroken
// and the handle unusable (every later request fails at once); it never
// hangs the caller or raises SIGPIPE. Requests of several threads on one
// DeviceFile are serialised. No member throws.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/nt_status.h"

namespace tk::platform {

class DeviceDirectory;

class DeviceFile {
 public:
  DeviceFile() noexcept;
  ~DeviceFile();  // closes
  DeviceFile(DeviceFile&&) noexcept;
  DeviceFile& operator=(DeviceFile&&) noexcept;
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;

  // Opens "\\.\NAME" in the device directory of the environment (or the one
  // given). Results: kStatusSuccess; kStatusObjectNameInvalid (not a device
  // path); kStatusObjectNameNotFound (no such device, or its host is gone);
  // kStatusAccessDenied (unsafe directory or socket); the board host's
  // refusal of the create; kStatusPipeBroken. A handle already open is
  // closed first.
  NtStatus Open(std::string_view path) noexcept;
#ifndef _WIN32
  NtStatus Open(std::string_view path, const DeviceDirectory& directory) noexcept;
#endif

  bool IsOpen() const noexcept;

  // Sends the close request and drops the connection. Like closing a
  // handle, it succeeds for any open file (also when the board host is gone
  // or the device's close failed); a file that is not open gives
  // kStatusInvalidHandle.
  NtStatus Close() noexcept;

  // The file position used by Read and Write (from the beginning; at most
  // INT64_MAX, as a signed 64-bit seek allows). False if the file is not open
  // or the position is out of range.
  bool SetPosition(std::uint64_t position) noexcept;
  std::uint64_t Position() const noexcept;

  IoStatus Read(std::span<std::uint8_t> buffer) noexcept;
  IoStatus Write(std::span<const std::uint8_t> buffer) noexcept;
  IoStatus ReadAt(std::uint64_t position, std::span<std::uint8_t> buffer) noexcept;
  IoStatus WriteAt(std::uint64_t position, std::span<const std::uint8_t> buffer) noexcept;

  // Writes `length` bytes of an open regular file, from `offset` on, at
  // `position`, as one request. The bytes go from the file to the device
  // without passing through a buffer of the caller's. A file that holds
  // fewer bytes (or is no regular file) fails with kStatusEndOfFile and
  // nothing is written; one that shrinks during the send fails the same way,
  // with zeros written in place of the bytes it lost. The handle stays
  // usable.
  IoStatus WriteAtFromFile(std::uint64_t position, int descriptor, std::uint64_t offset,
                           std::uint32_t length) noexcept;

  // Device I/O control. Lengths above the protocol's limits fail with
  // kStatusInvalidParameter before anything is sent.
  IoStatus Control(std::uint32_t code, std::span<const std::uint8_t> input,
                   std::span<std::uint8_t> output) noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tk::platform
