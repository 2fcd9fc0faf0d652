/*
 * Translates between the host's file conventions and the C run-time's numbering: open flags, error
 * numbers, mode bits and the stat record, plus text reads and writes that turn CR LF into LF and
 * back. The number conversions are plain functions without state. The calls on descriptors return
 * -1 with the host's errno, which CrtErrno can then translate. The only state carried between
 * calls is the lookahead byte of ReadText, which the caller keeps and which must be negative when
 * no byte is held.
 */
#include "platform/crt_numbering.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace tk::platform::crt {
namespace {

// One row serves both directions: CrtErrno searches by `host`, HostErrno by `crt`, and the first
// match wins.
struct ErrnoPair {
  int host;
  int32_t crt;
};

// The run-time's numbers: 1 to 42 for the classic names, 100 and above for
// the later additions. Host names missing here have no run-time number.
constexpr ErrnoPair kErrnos[] = {
    {EPERM, 1},         {ENOENT, 2},           {ESRCH, 3},         {EINTR, 4},         {EIO, 5},
    {ENXIO, 6},         {E2BIG, 7},            {ENOEXEC, 8},       {EBADF, 9},         {ECHILD, 10},
    {EAGAIN, 11},       {ENOMEM, 12},          {EACCES, 13},       {EFAULT, 14},       {EBUSY, 16},
    {EEXIST, 17},       {EXDEV, 18},           {ENODEV, 19},       {ENOTDIR, 20},      {EISDIR, 21},
    {EINVAL, 22},       {ENFILE, 23},          {EMFILE, 24},       {ENOTTY, 25},       {EFBIG, 27},
    {ENOSPC, 28},       {ESPIPE, 29},          {EROFS, 30},        {EMLINK, 31},       {EPIPE, 32},
    {EDOM, 33},         {ERANGE, 34},          {EDEADLK, 36},      {ENAMETOOLONG, 38}, {ENOLCK, 39},
    {ENOSYS, 40},       {ENOTEMPTY, 41},       {EILSEQ, 42},       {EADDRINUSE, 100},  {EADDRNOTAVAIL, 101},
    {EAFNOSUPPORT, 102}, {EALREADY, 103},      {EBADMSG, 104},     {ECANCELED, 105},   {ECONNABORTED, 106},
    {ECONNREFUSED, 107}, {ECONNRESET, 108},    {EDESTADDRREQ, 109}, {EHOSTUNREACH, 110}, {EIDRM, 111},
    {EINPROGRESS, 112}, {EISCONN, 113},        {ELOOP, 114},       {EMSGSIZE, 115},    {ENETDOWN, 116},
    {ENETRESET, 117},   {ENETUNREACH, 118},    {ENOBUFS, 119},     {ENODATA, 120},     {ENOLINK, 121},
    {ENOMSG, 122},      {ENOPROTOOPT, 123},    {ENOSR, 124},       {ENOSTR, 125},      {ENOTCONN, 126},
    {ENOTRECOVERABLE, 127}, {ENOTSOCK, 128},   {ENOTSUP, 129},     {EOVERFLOW, 132},   {EOWNERDEAD, 133},
    {EPROTO, 134},      {EPROTONOSUPPORT, 135}, {EPROTOTYPE, 136}, {ETIME, 137},       {ETIMEDOUT, 138},
    {ETXTBSY, 139},
};

// Repeats short and interrupted writes. An error after some bytes went out returns their count
// instead of -1, so callers must compare the result with `count`.
ssize_t WriteAll(int fd, const uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, data + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    // A write that takes nothing ends the loop, which would otherwise spin.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// One successful read, which may be short; 0 is the end of the file.
ssize_t ReadSome(int fd, uint8_t* out, size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd, out, count);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

// The low two bits choose the access, and the value 3 falls back to read-only. Flags not tested
// here, such as text and binary, are dropped.
int HostOpenFlags(uint32_t crt_flags) {
  int flags = 0;
  switch (crt_flags & 3u) {
    case kOpenWriteOnly: flags = O_WRONLY; break;
    case kOpenReadWrite: flags = O_RDWR; break;
    default: flags = O_RDONLY; break;
  }
  if (crt_flags & kOpenAppend) flags |= O_APPEND;
  if (crt_flags & kOpenCreate) flags |= O_CREAT;
  if (crt_flags & kOpenTruncate) flags |= O_TRUNC;
  if (crt_flags & kOpenExclusive) flags |= O_EXCL;
  return flags;
}

uint32_t CrtOpenFlags(int host_flags) {
  uint32_t flags = kOpenReadOnly;
  if ((host_flags & O_ACCMODE) == O_WRONLY) flags = kOpenWriteOnly;
  if ((host_flags & O_ACCMODE) == O_RDWR) flags = kOpenReadWrite;
  if (host_flags & O_APPEND) flags |= kOpenAppend;
  if (host_flags & O_CREAT) flags |= kOpenCreate;
  if (host_flags & O_TRUNC) flags |= kOpenTruncate;
  if (host_flags & O_EXCL) flags |= kOpenExclusive;
  return flags;
}

int32_t CrtErrno(int host_errno) {
  if (host_errno == 0) return 0;
  for (const ErrnoPair& pair : kErrnos) {
    if (pair.host == host_errno) return pair.crt;
  }
  // An error without a row becomes "invalid argument", so the trip back through HostErrno yields
  // EINVAL and not the original error.
  return kEINVAL;
}

int HostErrno(int32_t crt_errno) {
  if (crt_errno == 0) return 0;
  for (const ErrnoPair& pair : kErrnos) {
    if (pair.crt == crt_errno) return pair.host;
  }
  return EINVAL;
}

uint32_t CrtMode(mode_t host_mode) {
  uint32_t mode = 0;
  if (S_ISDIR(host_mode)) mode = kModeDir;
  else if (S_ISCHR(host_mode)) mode = kModeChar;
  else if (S_ISFIFO(host_mode)) mode = kModeFifo;
  else if (S_ISREG(host_mode)) mode = kModeRegular;
  uint32_t owner = 0;
  if (host_mode & S_IRUSR) owner |= kModeRead;
  if (host_mode & S_IWUSR) owner |= kModeWrite;
  if (host_mode & S_IXUSR) owner |= kModeExec;
  // Only the owner's bits count, and they are repeated for group and others: host 0640 gives owner
  // 0600 and so 0666. A type not listed above leaves the type bits zero.
  return mode | owner | (owner >> 3) | (owner >> 6);
}

// Takes the owner's bits only, so 0666 comes back as 0600 and group and others get nothing.
mode_t HostMode(uint32_t crt_mode) {
  mode_t mode = 0;
  switch (crt_mode & 0xF000u) {
    case kModeDir: mode = S_IFDIR; break;
    case kModeChar: mode = S_IFCHR; break;
    case kModeFifo: mode = S_IFIFO; break;
    case kModeRegular: mode = S_IFREG; break;
    default: break;
  }
  if (crt_mode & kModeRead) mode |= S_IRUSR;
  if (crt_mode & kModeWrite) mode |= S_IWUSR;
  if (crt_mode & kModeExec) mode |= S_IXUSR;
  return mode;
}

int CrtFstat(int fd, CrtStat& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  // The record's size is a signed 32-bit field: a file above 2147483647 bytes fails here, before
  // `out` is touched.
  if (st.st_size > INT32_MAX) {
    errno = EOVERFLOW;
    return -1;
  }
  out.dev = static_cast<uint32_t>(st.st_dev);
  // The narrow fields keep just the low bits, so inode 65537 is stored as 1 and cannot identify a
  // file.
  out.ino = static_cast<uint16_t>(st.st_ino);
  out.mode = static_cast<uint16_t>(CrtMode(st.st_mode));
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

// Reads up to `count` raw bytes and shrinks them in place, so the result may be shorter than
// `count` before the end of the file. The last raw byte is always kept, so data never shrinks to
// 0, which would look like the end.
ssize_t ReadText(int fd, uint8_t* out, size_t count, int& lookahead) {
  if (count == 0) return 0;
  size_t raw = 0;
  // The held byte was read before the file's present position, so it comes first; with a count of
  // 1 it fills the buffer without a read.
  if (lookahead >= 0) {
    out[raw++] = static_cast<uint8_t>(lookahead);
    lookahead = -1;
  }
  if (raw < count) {
    const ssize_t n = ReadSome(fd, out + raw, count - raw);
    if (n < 0) {
      // With a held byte already placed, a read error is passed over and that byte is delivered.
      if (raw == 0) return -1;
    } else {
      raw += static_cast<size_t>(n);
    }
  }
  // Drop each CR that is followed by LF, in place.
  size_t kept = 0;
  // "a\r\nb" becomes "a\nb", 4 bytes to 3. A CR before any other byte stays, and one in last place
  // is settled below.
  for (size_t i = 0; i < raw; ++i) {
    if (out[i] == '\r' && i + 1 < raw && out[i + 1] == '\n') continue;
    out[kept++] = out[i];
  }
  if (kept > 0 && out[kept - 1] == '\r') {
    // A CR at the end: the next byte decides.
    uint8_t next = 0;
    const ssize_t n = ReadSome(fd, &next, 1);
    if (n == 1) {
      if (next == '\n') {
        // The LF takes the CR's place, so the pair counts as one byte and the buffer cannot
        // overflow.
        out[kept - 1] = '\n';
      } else if (::lseek(fd, -1, SEEK_CUR) < 0) {
        // Seeking back fails on a pipe or terminal, so the byte is held for the next call. At the
        // end of the file or on an error the CR simply stays.
        lookahead = next;
      }
    }
  }
  return static_cast<ssize_t>(kept);
}

// Builds the whole translated text first and reports progress in the caller's bytes, not in those
// written. For "a\nb" the text is "a\r\nb" and `ends` is 1, 3, 4; if 3 bytes got out, the result
// is 2.
ssize_t WriteText(int fd, const uint8_t* data, size_t count) {
  std::vector<uint8_t> text;
  std::vector<size_t> ends;  // for each caller's byte, where it ends in `text`
  // Room for one LF in eight bytes; text with more line ends just makes the vector grow.
  text.reserve(count + count / 8 + 1);
  ends.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (data[i] == '\n') text.push_back('\r');
    text.push_back(data[i]);
    ends.push_back(text.size());
  }
  const ssize_t written = WriteAll(fd, text.data(), text.size());
  if (written < 0) return -1;
  if (static_cast<size_t>(written) == text.size()) return static_cast<ssize_t>(count);
  size_t whole = 0;
  while (whole < count && ends[whole] <= static_cast<size_t>(written)) ++whole;
  return static_cast<ssize_t>(whole);
}

}  // namespace tk::platform::crt
