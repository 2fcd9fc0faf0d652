// Client side of an open device handle.
#include "platform/device_file.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>

#include "client_exchange.h"
#include "platform/device_directory.h"
#include "platform/device_path.h"

namespace tk::platform {

using protocol::Opcode;
using protocol::ReplyHeader;
using protocol::RequestHeader;

// Turns each call on an open device into a request and reply over one connected socket. Open
// checks the path, connects and sends a create request, and the new Impl becomes the handle's
// state only once that request has succeeded. Reads, writes and controls then lock the Impl's
// mutex, fill in a header and go through Exchange or ExchangeFromFile, which both end in Run. Read
// and Write start at the stored position and advance it, while the ReadAt and WriteAt kinds leave
// it alone. After a transport failure the handle still counts as open, but its requests fail with
// kStatusPipeBroken until it is closed or opened again.
struct DeviceFile::Impl {
  std::mutex mutex;  // one request at a time on the connection
  detail::UniqueFd fd;
  std::uint64_t position = 0;
  std::uint32_t sequence = 0;
  std::chrono::milliseconds timeout = detail::ClientTimeout();

  // One exchange, bounded by the time-out; a transport failure or a board
  // host that does not answer in time drops the connection for good.
  IoStatus Exchange(RequestHeader& header, std::span<const std::uint8_t> payload, std::span<std::uint8_t> room) {
    return Run(header, [&](ReplyHeader& reply, detail::Clock::time_point deadline, NtStatus& status) {
      return detail::Exchange(fd.get(), header, payload, room, reply, deadline, status);
    });
  }

  // The same with the payload sent from a file; `sent` as for SendFileRange.
  IoStatus ExchangeFromFile(RequestHeader& header, int descriptor, std::uint64_t offset,
                            detail::FileSendResult& sent) {
    return Run(header, [&](ReplyHeader& reply, detail::Clock::time_point deadline, NtStatus& status) {
      return detail::ExchangeFromFile(fd.get(), header, descriptor, offset, reply, deadline, status, sent);
    });
  }

 private:
  // Shared by both exchanges, which differ only in where the payload comes from. Once the handle
  // is published the caller must hold the mutex, because sequence, fd and timeout are changed here
  // without further locking.
  template <typename Call>
  IoStatus Run(RequestHeader& header, Call&& call) {
    if (!fd) return {kStatusPipeBroken, 0};
    // Counting starts from 0 in a new Impl, so the create request carries 1 and the next request
    // 2.
    header.sequence = ++sequence;
    ReplyHeader reply;
    // The outcome if the call fails without setting a status of its own.
    NtStatus status = kStatusPipeBroken;
    // The deadline is taken here, with the mutex already held, so time spent waiting behind
    // another request does not use up this one's time-out.
    if (!call(reply, detail::DeadlineAfter(timeout), status)) {
      // A late reply could still arrive on this connection and be read as the answer to the next
      // request, so the connection is not used again.
      fd.Reset();
      return {status, 0};
    }
    // The create reply's reserved field feeds the time-out for the requests that follow; the
    // create request itself runs under the default one.
    if (header.opcode == static_cast<std::uint16_t>(Opcode::kCreate)) timeout = detail::ClientTimeout(reply.reserved);
    return {reply.status, reply.information};
  }
};

DeviceFile::DeviceFile() noexcept = default;
// Sends the close request if the handle is still open; the kStatusInvalidHandle of a closed or
// moved-from object is ignored.
DeviceFile::~DeviceFile() { Close(); }
DeviceFile::DeviceFile(DeviceFile&&) noexcept = default;

DeviceFile& DeviceFile::operator=(DeviceFile&& other) noexcept {
  // Without this test, self-assignment would close the handle it is meant to keep.
  if (this != &other) {
    // Replacing impl_ alone would destroy the old Impl without sending kClose to the device's
    // host.
    Close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

NtStatus DeviceFile::Open(std::string_view path) noexcept {
  DeviceDirectory directory;
  try {
    // A true result means that no directory could be taken from the environment. The old handle is
    // closed here too, as the other overload would have done.
    if (DeviceDirectory::FromEnvironment(directory)) {
      Close();
      return kStatusAccessDenied;
    }
  } catch (...) {
    return kStatusNoMemory;
  }
  return Open(path, directory);
}

NtStatus DeviceFile::Open(std::string_view path, const DeviceDirectory& directory) noexcept {
  // Comes before the path check, so even a call with an invalid name leaves the previous handle
  // closed.
  Close();
  try {
    auto name = DeviceNameFromPath(path);
    if (!name) return kStatusObjectNameInvalid;
    // Kept local until the create request succeeds: an early return destroys it, connection
    // included, and IsOpen stays false.
    auto impl = std::make_unique<Impl>();
    NtStatus status =
        detail::ConnectEntry(directory, *name, impl->fd, detail::DeadlineAfter(detail::ClientTimeout()));
    if (!NtSuccess(status)) return status;
    RequestHeader header;
    header.opcode = static_cast<std::uint16_t>(Opcode::kCreate);
    // No lock is needed yet, since no other thread can reach this Impl.
    IoStatus result = impl->Exchange(header, {}, {});
    if (!result.Succeeded()) return result.status;
    impl_ = std::move(impl);
    return result.status;
  } catch (...) {
    return kStatusNoMemory;
  }
}

bool DeviceFile::IsOpen() const noexcept { return impl_ != nullptr; }

NtStatus DeviceFile::Close() noexcept {
  if (!impl_) return kStatusInvalidHandle;
  // Taking the Impl out first makes IsOpen false before the request is sent.
  std::unique_ptr<Impl> impl = std::move(impl_);
  // Declared after impl, so the mutex is unlocked before the Impl that contains it is destroyed.
  std::lock_guard lock(impl->mutex);
  RequestHeader header;
  header.opcode = static_cast<std::uint16_t>(Opcode::kClose);
  // Closing a valid handle succeeds whatever the device answers, and also
  // when its host is gone: the handle is released either way.
  impl->Exchange(header, {}, {});
  return kStatusSuccess;
}

bool DeviceFile::SetPosition(std::uint64_t position) noexcept {
  // Positions above 2^63 - 1, the largest signed 64-bit value, are refused and the old position
  // stays.
  if (!impl_ || position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
  std::lock_guard lock(impl_->mutex);
  impl_->position = position;
  return true;
}

std::uint64_t DeviceFile::Position() const noexcept {
  if (!impl_) return 0;
  std::lock_guard lock(impl_->mutex);
  return impl_->position;
}

namespace {

bool FitsTransfer(std::size_t size) { return size <= protocol::kMaxTransfer; }

}  // namespace

IoStatus DeviceFile::Read(std::span<std::uint8_t> buffer) noexcept {
  if (!impl_) return {kStatusInvalidHandle, 0};
  if (!FitsTransfer(buffer.size())) return {kStatusInvalidParameter, 0};
  std::lock_guard lock(impl_->mutex);
  RequestHeader header;
  header.opcode = static_cast<std::uint16_t>(Opcode::kRead);
  header.position = impl_->position;
  // A read has no payload, so the wanted size travels in length; a write gives its size in
  // payload_length instead.
  header.length = static_cast<std::uint32_t>(buffer.size());
  IoStatus result = impl_->Exchange(header, {}, buffer);
  // The count comes from the other side, so it is cut to the buffer before the position moves: 600
  // reported for a 512-byte buffer becomes 512.
  if (result.information > buffer.size()) result.information = static_cast<std::uint32_t>(buffer.size());
  impl_->position += result.Transferred();
  return result;
}

IoStatus DeviceFile::Write(std::span<const std::uint8_t> buffer) noexcept {
  if (!impl_) return {kStatusInvalidHandle, 0};
  if (!FitsTransfer(buffer.size())) return {kStatusInvalidParameter, 0};
  std::lock_guard lock(impl_->mutex);
  RequestHeader header;
  header.opcode = static_cast<std::uint16_t>(Opcode::kWrite);
  header.position = impl_->position;
  header.payload_length = static_cast<std::uint32_t>(buffer.size());
  IoStatus result = impl_->Exchange(header, buffer, {});
  if (result.information > buffer.size()) result.information = static_cast<std::uint32_t>(buffer.size());
  impl_->position += result.Transferred();
  return result;
}

IoStatus DeviceFile::ReadAt(std::uint64_t position, std::span<std::uint8_t> buffer) noexcept {
  if (!impl_) return {kStatusInvalidHandle, 0};
  if (!FitsTransfer(buffer.size())) return {kStatusInvalidParameter, 0};
  std::lock_guard lock(impl_->mutex);
  RequestHeader header;
  header.opcode = static_cast<std::uint16_t>(Opcode::kRead);
  header.position = position;
  header.length = static_cast<std::uint32_t>(buffer.size());
  IoStatus result = impl_->Exchange(header, {}, buffer);
  if (result.information > buffer.size()) result.information = static_cast<std::uint32_t>(buffer.size());
  return result;
}

IoStatus DeviceFile::WriteAt(std::uint64_t position, std::span<const std::uint8_t> buffer) noexcept {
  if (!impl_) return {kStatusInvalidHandle, 0};
  if (!FitsTransfer(buffer.size())) return {kStatusInvalidParameter, 0};
  std::lock_guard lock(impl_->mutex);
  RequestHeader header;
  header.opcode = static_cast<std::uint16_t>(Opcode::kWrite);
  header.position = position;
  header.payload_length = static_cast<std::uint32_t>(buffer.size());
  IoStatus result = impl_->Exchange(header, buffer, {});
  if (result.information > buffer.size()) result.information = static_cast<std::uint32_t>(buffer.size());
  return result;
}

IoStatus DeviceFile::WriteAtFromFile(std::uint64_t position, int descriptor, std::uint64_t offset,
                                     std::uint32_t length) noexcept {
  if (!impl_) return {kStatusInvalidHandle, 0};
  if (!FitsTransfer(length)) return {kStatusInvalidParameter, 0};
  // A file that does not hold the range is refused before anything is sent;
  // only one that shrinks during the send leaves zeros in place of what it
  // lost.
  if (!detail::FileHoldsRange(descriptor, offset, length)) return {kStatusEndOfFile, 0};
  std::lock_guard lock(impl_->mutex);
  RequestHeader header;
  header.opcode = static_cast<std::uint16_t>(Opcode::kWrite);
  header.position = position;
  header.payload_length = length;
  // Stays kFailed when Run returns before calling the exchange, as it does on a dropped
  // connection, so that case takes the first return below.
  detail::FileSendResult sent = detail::FileSendResult::kFailed;
  const IoStatus result = impl_->ExchangeFromFile(header, descriptor, offset, sent);
  // Tested before the file outcomes, so that a lost connection is reported with its own status.
  if (sent == detail::FileSendResult::kFailed || !impl_->fd) return result;  // the connection is gone
  // The device got zeros where the file fell short: the write did not do
  // what was asked, whatever the device says.
  if (sent == detail::FileSendResult::kFileShort) return {kStatusEndOfFile, 0};
  if (sent == detail::FileSendResult::kNoMemory) return {kStatusNoMemory, 0};
  return {result.status, std::min(result.information, length)};
}

IoStatus DeviceFile::Control(std::uint32_t code, std::span<const std::uint8_t> input,
                             std::span<std::uint8_t> output) noexcept {
  if (!impl_) return {kStatusInvalidHandle, 0};
  // Input and output are each held to the control limit, which is separate from the transfer limit
  // of reads and writes.
  if (input.size() > protocol::kMaxControlBuffer || output.size() > protocol::kMaxControlBuffer) {
    return {kStatusInvalidParameter, 0};
  }
  std::lock_guard lock(impl_->mutex);
  RequestHeader header;
  header.opcode = static_cast<std::uint16_t>(Opcode::kDeviceControl);
  header.code = code;
  header.payload_length = static_cast<std::uint32_t>(input.size());
  header.length = static_cast<std::uint32_t>(output.size());
  IoStatus result = impl_->Exchange(header, input, output);
  if (result.information > output.size()) result.information = static_cast<std::uint32_t>(output.size());
  return result;
}

}  // namespace tk::platform
