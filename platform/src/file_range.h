// A range of bytes of an open file, named by its run-time descriptor: read
// into memory, or sent down a socket straight from the file's cached pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#ifndef _WIN32
#include "socket_io.h"
#endif

namespace tk::platform::detail {

// Reads buffer.size() bytes from `offset` on. Returns how many came: fewer
// at the end of the file or on an error.
std::size_t ReadFileRange(int descriptor, std::uint64_t offset, std::span<std::uint8_t> buffer) noexcept;

// Whether the descriptor is of a regular file that holds `length` bytes from
// `offset` on.
bool FileHoldsRange(int descriptor, std::uint64_t offset, std::uint64_t length) noexcept;

#ifndef _WIN32
enum class FileSendResult {
  kSent,      // every byte came from the file
  kFileShort, // the file ended early (or shrank meanwhile); zeros went in place of the rest
  kNoMemory,  // no room to read the file through; zeros went in place of the rest
  kFailed,    // the connection failed, or the deadline passed (errno ETIMEDOUT)
};

// Sends `length` bytes of the file from `offset` on down a connected stream
// socket. Where the file allows it the kernel takes them from the file's
// cached pages, with no copy through this process; otherwise they are read in
// pieces. Unless the connection fails, the peer gets exactly `length` bytes.
// Raises no SIGPIPE.
FileSendResult SendFileRange(int socket, int descriptor, std::uint64_t offset, std::size_t length,
                             Clock::time_point deadline) noexcept;
#endif

}  // namespace tk::platform::detail
