// On Windows the host I/O service runs on the very run-time whose numbering
// the board uses: open flags, error numbers and mode bits pass unchanged, and
// a descriptor opened with the text flag is translated by the run-time
// itself, so the text calls read and write it as they are.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <climits>

#include "platform/crt_numbering.h"

namespace tk::platform::crt {
namespace {

// The run-time's own flags, so that the two agree bit for bit.
static_assert(kOpenWriteOnly == _O_WRONLY && kOpenReadWrite == _O_RDWR && kOpenAppend == _O_APPEND &&
              kOpenCreate == _O_CREAT && kOpenTruncate == _O_TRUNC && kOpenExclusive == _O_EXCL &&
              kOpenText == _O_TEXT && kOpenBinary == _O_BINARY);
static_assert(kEPERM == EPERM && kENOENT == ENOENT && kEBADF == EBADF && kEACCES == EACCES &&
              kEEXIST == EEXIST && kEINVAL == EINVAL && kEMFILE == EMFILE && kENOSPC == ENOSPC &&
              kEOVERFLOW == EOVERFLOW);
static_assert(kModeDir == _S_IFDIR && kModeChar == _S_IFCHR && kModeFifo == _S_IFIFO && kModeRegular == _S_IFREG &&
              kModeRead == _S_IREAD && kModeWrite == _S_IWRITE && kModeExec == _S_IEXEC);

constexpr uint32_t kKnownOpenFlags = 0x3u | kOpenAppend | kOpenCreate | kOpenTruncate | kOpenExclusive |
                                     kOpenText | kOpenBinary;

}  // namespace

int HostOpenFlags(uint32_t crt_flags) { return static_cast<int>(crt_flags & kKnownOpenFlags); }

uint32_t CrtOpenFlags(int host_flags) { return static_cast<uint32_t>(host_flags) & kKnownOpenFlags; }

int32_t CrtErrno(int host_errno) { return host_errno; }

int HostErrno(int32_t crt_errno) { return crt_errno; }

uint32_t CrtMode(mode_t host_mode) { return host_mode; }

mode_t HostMode(uint32_t crt_mode) { return static_cast<mode_t>(crt_mode); }

int CrtFstat(int fd, CrtStat& out) {
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0) return -1;
  if (st.st_size > INT32_MAX) {
    errno = EOVERFLOW;
    return -1;
  }
  out.dev = static_cast<uint32_t>(st.st_dev);
  out.ino = static_cast<uint16_t>(st.st_ino);
  out.mode = static_cast<uint16_t>(st.st_mode);
  out.nlink = static_cast<int16_t>(st.st_nlink);
  out.uid = static_cast<int16_t>(st.st_uid);
  out.gid = static_cast<int16_t>(st.st_gid);
  out.rdev = static_cast<uint32_t>(st.st_rdev);
  out.size = static_cast<int32_t>(st.st_size);
  out.atime = st.st_atime;
  out.mtime = st.st_mtime;
  out.ctime = st.st_ctime;
  return 0;
}

ssize_t ReadText(int fd, uint8_t* out, size_t count, int& /*lookahead*/) {
  const unsigned chunk = count > INT_MAX ? INT_MAX : static_cast<unsigned>(count);
  return ::_read(fd, out, chunk);
}

ssize_t WriteText(int fd, const uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    const size_t left = count - done;
    const int n = ::_write(fd, data + done, left > INT_MAX ? INT_MAX : static_cast<unsigned>(left));
    if (n < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace tk::platform::crt
