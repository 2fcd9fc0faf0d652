// UTF-8 <-> UTF-16 for the wide-character Windows calls of the Win32 backend.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/nt_status.h"

namespace tk::platform::win32 {

// Empty for text that is not valid UTF-8 (and for empty text).
inline std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  return wide;
}

inline std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr,
                        nullptr);
  return text;
}

// The status that a failed call's error code stands for; what the callers
// distinguish (no such object, access, parameters) keeps its meaning, the
// rest is a plain failure.
inline NtStatus StatusOfError(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return kStatusSuccess;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NOT_FOUND: return kStatusObjectNameNotFound;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return kStatusObjectNameInvalid;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return kStatusAccessDenied;
    case ERROR_INVALID_HANDLE: return kStatusInvalidHandle;
    case ERROR_INVALID_PARAMETER: return kStatusInvalidParameter;
    case ERROR_INVALID_FUNCTION: return kStatusInvalidDeviceRequest;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return kStatusNoMemory;
    case ERROR_INSUFFICIENT_BUFFER: return kStatusBufferTooSmall;
    case ERROR_BROKEN_PIPE: return kStatusPipeBroken;
    case ERROR_IO_DEVICE:
    case ERROR_GEN_FAILURE:
    default: return kStatusUnsuccessful;
  }
}

}  // namespace tk::platform::win32
