// Status codes of device requests, numbered as the kernel numbers them, and
// the status/byte-count pair that every device request ends with.
#pragma once

#include <cstdint>

namespace tk::platform {

using NtStatus = std::uint32_t;

inline constexpr NtStatus kStatusSuccess = 0x00000000;
inline constexpr NtStatus kStatusUnsuccessful = 0xC0000001;
inline constexpr NtStatus kStatusInvalidHandle = 0xC0000008;
inline constexpr NtStatus kStatusInvalidParameter = 0xC000000D;
inline constexpr NtStatus kStatusInvalidDeviceRequest = 0xC0000010;
inline constexpr NtStatus kStatusEndOfFile = 0xC0000011;
inline constexpr NtStatus kStatusNoMemory = 0xC0000017;
inline constexpr NtStatus kStatusAccessDenied = 0xC0000022;
inline constexpr NtStatus kStatusBufferTooSmall = 0xC0000023;
inline constexpr NtStatus kStatusObjectNameInvalid = 0xC0000033;
inline constexpr NtStatus kStatusObjectNameNotFound = 0xC0000034;
inline constexpr NtStatus kStatusInsufficientResources = 0xC000009A;
inline constexpr NtStatus kStatusIoTimeout = 0xC00000B5;
inline constexpr NtStatus kStatusInternalError = 0xC00000E5;
inline constexpr NtStatus kStatusPipeBroken = 0xC000014B;
inline constexpr NtStatus kStatusInvalidDeviceState = 0xC0000184;
inline constexpr NtStatus kStatusInvalidBufferSize = 0xC0000206;
inline constexpr NtStatus kStatusNotFound = 0xC0000225;

// Success and informational codes have the top bit clear.
constexpr bool NtSuccess(NtStatus status) { return static_cast<std::int32_t>(status) >= 0; }
// Error codes have both top bits set (warnings only the top one).
constexpr bool NtError(NtStatus status) { return (status >> 30) == 3; }

// Outcome of one device request: the final status and the byte count the
// device reported (bytes read, written or returned).
struct IoStatus {
  NtStatus status = kStatusUnsuccessful;
  std::uint32_t information = 0;

  constexpr bool Succeeded() const { return NtSuccess(status); }
  // Bytes the caller may count as transferred: a failed request moved none,
  // as a failed synchronous read or write reports 0 bytes.
  constexpr std::uint32_t Transferred() const { return Succeeded() ? information : 0; }
};

}  // namespace tk::platform
