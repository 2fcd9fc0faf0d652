// An open device as a handle of the system's I/O manager: "\\.\NAME" opened
// with CreateFileW (read and write access, no sharing, a synchronous handle),
// reads and writes at the position named in an OVERLAPPED structure, device
// I/O controls with DeviceIoControl.
#include <windows.h>

#include <cstdint>
#include <limits>
#include <mutex>

#include "platform/device_file.h"
#include "file_range.h"
#include "platform/device_path.h"
#include "platform/large_buffer.h"
#include "win32_text.h"

namespace tk::platform {

struct DeviceFile::Impl {
  std::mutex mutex;  // one request at a time on the handle
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::uint64_t position = 0;

  // The last error of a failed call as the request's outcome.
  static IoStatus Failed() { return {win32::StatusOfError(::GetLastError()), 0}; }

  // A read or write of the whole span at `at`; the handle is synchronous, so
  // the call returns when the device has completed the request.
  IoStatus Transfer(bool write, std::uint64_t at, void* data, std::size_t length) {
    if (handle == INVALID_HANDLE_VALUE) return {kStatusInvalidHandle, 0};
    if (length > std::numeric_limits<DWORD>::max()) return {kStatusInvalidParameter, 0};
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD done = 0;
    const BOOL ok = write ? ::WriteFile(handle, data, static_cast<DWORD>(length), &done, &where)
                          : ::ReadFile(handle, data, static_cast<DWORD>(length), &done, &where);
    if (!ok) return Failed();
    return {kStatusSuccess, done};
  }
};

DeviceFile::DeviceFile() noexcept = default;
DeviceFile::~DeviceFile() { Close(); }
DeviceFile::DeviceFile(DeviceFile&&) noexcept = default;

DeviceFile& DeviceFile::operator=(DeviceFile&& other) noexcept {
  if (this != &other) {
    Close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

NtStatus DeviceFile::Open(std::string_view path) noexcept {
  Close();
  try {
    // Only device paths: the same names that the board's driver publishes.
    if (!DeviceNameFromPath(path)) return kStatusObjectNameInvalid;
    const std::wstring wide = win32::Widen(path);
    if (wide.empty()) return kStatusObjectNameInvalid;
    const HANDLE handle =
        ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return win32::StatusOfError(::GetLastError());
    impl_ = std::make_unique<Impl>();
    impl_->handle = handle;
    return kStatusSuccess;
  } catch (...) {
    return kStatusNoMemory;
  }
}

bool DeviceFile::IsOpen() const noexcept { return impl_ && impl_->handle != INVALID_HANDLE_VALUE; }

NtStatus DeviceFile::Close() noexcept {
  if (!IsOpen()) return kStatusInvalidHandle;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  ::CloseHandle(impl_->handle);
  impl_->handle = INVALID_HANDLE_VALUE;
  return kStatusSuccess;
}

bool DeviceFile::SetPosition(std::uint64_t position) noexcept {
  if (!IsOpen() || position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->position = position;
  return true;
}

std::uint64_t DeviceFile::Position() const noexcept { return impl_ ? impl_->position : 0; }

IoStatus DeviceFile::Read(std::span<std::uint8_t> buffer) noexcept {
  if (!IsOpen()) return {kStatusInvalidHandle, 0};
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const IoStatus status = impl_->Transfer(false, impl_->position, buffer.data(), buffer.size());
  impl_->position += status.Transferred();
  return status;
}

IoStatus DeviceFile::Write(std::span<const std::uint8_t> buffer) noexcept {
  if (!IsOpen()) return {kStatusInvalidHandle, 0};
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const IoStatus status =
      impl_->Transfer(true, impl_->position, const_cast<std::uint8_t*>(buffer.data()), buffer.size());
  impl_->position += status.Transferred();
  return status;
}

IoStatus DeviceFile::ReadAt(std::uint64_t position, std::span<std::uint8_t> buffer) noexcept {
  if (!IsOpen()) return {kStatusInvalidHandle, 0};
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->Transfer(false, position, buffer.data(), buffer.size());
}

IoStatus DeviceFile::WriteAt(std::uint64_t position, std::span<const std::uint8_t> buffer) noexcept {
  if (!IsOpen()) return {kStatusInvalidHandle, 0};
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->Transfer(true, position, const_cast<std::uint8_t*>(buffer.data()), buffer.size());
}

IoStatus DeviceFile::WriteAtFromFile(std::uint64_t position, int descriptor, std::uint64_t offset,
                                     std::uint32_t length) noexcept {
  if (!IsOpen()) return {kStatusInvalidHandle, 0};
  // A device write takes one buffer: the file's bytes are read into it.
  LargeBuffer buffer(length);
  if (length != 0 && !buffer) return {kStatusNoMemory, 0};
  const std::span<std::uint8_t> bytes{buffer.data(), length};
  if (detail::ReadFileRange(descriptor, offset, bytes) != length) return {kStatusEndOfFile, 0};
  return WriteAt(position, bytes);
}

IoStatus DeviceFile::Control(std::uint32_t code, std::span<const std::uint8_t> input,
                             std::span<std::uint8_t> output) noexcept {
  if (!IsOpen()) return {kStatusInvalidHandle, 0};
  if (input.size() > std::numeric_limits<DWORD>::max() || output.size() > std::numeric_limits<DWORD>::max()) {
    return {kStatusInvalidParameter, 0};
  }
  std::lock_guard<std::mutex> lock(impl_->mutex);
  DWORD returned = 0;
  if (!::DeviceIoControl(impl_->handle, code, const_cast<std::uint8_t*>(input.data()),
                         static_cast<DWORD>(input.size()), output.empty() ? nullptr : output.data(),
                         static_cast<DWORD>(output.size()), &returned, nullptr)) {
    return Impl::Failed();
  }
  return {kStatusSuccess, returned};
}

}  // namespace tk::platform
