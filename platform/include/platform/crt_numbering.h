// The Windows C run-time's numbering that crosses to a board program through
// the host I/O service (open flags, error numbers, stat mode bits and field
// widths) and its text mode, mapped onto this host's own calls.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "tk40912/rpc.h"

namespace tk::platform::crt {

// Open flags as the board sends them.
inline constexpr uint32_t kOpenReadOnly = TK_RPC_O_RDONLY;
inline constexpr uint32_t kOpenWriteOnly = TK_RPC_O_WRONLY;
inline constexpr uint32_t kOpenReadWrite = TK_RPC_O_RDWR;
inline constexpr uint32_t kOpenAppend = TK_RPC_O_APPEND;
inline constexpr uint32_t kOpenCreate = TK_RPC_O_CREAT;
inline constexpr uint32_t kOpenTruncate = TK_RPC_O_TRUNC;
inline constexpr uint32_t kOpenExclusive = TK_RPC_O_EXCL;
inline constexpr uint32_t kOpenText = TK_RPC_O_TEXT;
inline constexpr uint32_t kOpenBinary = TK_RPC_O_BINARY;

// This host's open(2) flags for the run-time flags (access mode, append,
// create, truncate, exclusive); text and binary have no host bit.
int HostOpenFlags(uint32_t crt_flags);
// The run-time flags for this host's open(2) flags.
uint32_t CrtOpenFlags(int host_flags);

// Error numbers of the run-time.
inline constexpr int32_t kEPERM = 1;
inline constexpr int32_t kENOENT = 2;
inline constexpr int32_t kEBADF = 9;
inline constexpr int32_t kEACCES = 13;
inline constexpr int32_t kEEXIST = 17;
inline constexpr int32_t kEINVAL = 22;
inline constexpr int32_t kEMFILE = 24;
inline constexpr int32_t kENOSPC = 28;
inline constexpr int32_t kEOVERFLOW = 132;

// The run-time's number for this host's errno value; a host number the
// run-time has no name for becomes EINVAL.
int32_t CrtErrno(int host_errno);
// This host's errno value for a run-time number; unknown numbers give EINVAL.
int HostErrno(int32_t crt_errno);

// Stat mode bits of the run-time.
inline constexpr uint32_t kModeFifo = 0x1000;
inline constexpr uint32_t kModeChar = 0x2000;
inline constexpr uint32_t kModeDir = 0x4000;
inline constexpr uint32_t kModeRegular = 0x8000;
inline constexpr uint32_t kModeRead = 0x100;
inline constexpr uint32_t kModeWrite = 0x80;
inline constexpr uint32_t kModeExec = 0x40;

// The run-time's mode for a host mode: file type, and the owner's read,
// write and execute bits repeated for group and others, as the run-time
// reports them.
uint32_t CrtMode(mode_t host_mode);
// A host mode (type and the owner's bits) for a run-time mode.
mode_t HostMode(uint32_t crt_mode);

// File status with the run-time's field widths: 16-bit serial number, mode,
// link count, user and group, 32-bit device and size, 64-bit times.
struct CrtStat {
  uint32_t dev = 0;
  uint16_t ino = 0;
  uint16_t mode = 0;
  int16_t nlink = 0;
  int16_t uid = 0;
  int16_t gid = 0;
  uint32_t rdev = 0;
  int32_t size = 0;
  int64_t atime = 0;
  int64_t mtime = 0;
  int64_t ctime = 0;
};

// fstat(2) in the run-time's terms: 0, or -1 with errno set (EOVERFLOW for
// a size that does not fit in 32 bits).
int CrtFstat(int fd, CrtStat& out);

// Text mode: CR LF becomes LF on reads, LF becomes CR LF on writes.
//
// Reads up to `count` bytes of text from `fd` into `out`. A CR that ends
// what was read is completed by looking at the next byte; when that byte is
// not LF it is given back (seek back one byte, or kept in `lookahead` when
// the descriptor cannot seek; -1 = none). Returns the bytes stored or -1
// with errno set.
ssize_t ReadText(int fd, uint8_t* out, size_t count, int& lookahead);
// Writes `count` bytes of text with every LF written as CR LF. Returns
// `count` when all were written, the number of the caller's bytes that went
// out in full before a short write, or -1 with errno set when none did.
ssize_t WriteText(int fd, const uint8_t* data, size_t count);

}  // namespace tk::platform::crt
