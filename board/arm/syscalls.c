/* System calls of newlib for programs on the board.
 *
 * The program ends through tk_finish, and the heap lies between two symbols
 * of the linker script. Files and the console are not reachable yet: those
 * calls fail with errno set, so that the C library reports an error instead
 * of misbehaving. They are all kept here, where the host I/O service's
 * remote calls will take their place. */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/times.h>

#include "tk40912/board.h"

/* From the linker script: the heap region. */
extern char __heap_start[];
extern char __heap_end[];

void _exit(int status) { tk_finish((uint32_t)status); }

void* _sbrk(ptrdiff_t increment) {
  static char* brk = NULL;
  if (brk == NULL) brk = __heap_start;
  char* previous = brk;
  if (increment > __heap_end - brk || increment < __heap_start - brk) {
    errno = ENOMEM;
    return (void*)-1;
  }
  brk += increment;
  return previous;
}

int _write(int fd, const void* buffer, size_t count) {
  (void)fd;
  (void)buffer;
  (void)count;
  errno = ENOSYS;
  return -1;
}

int _read(int fd, void* buffer, size_t count) {
  (void)fd;
  (void)buffer;
  (void)count;
  errno = ENOSYS;
  return -1;
}

int _open(const char* path, int flags, ...) {
  (void)path;
  (void)flags;
  errno = ENOSYS;
  return -1;
}

int _close(int fd) {
  (void)fd;
  errno = EBADF;
  return -1;
}

off_t _lseek(int fd, off_t offset, int whence) {
  (void)fd;
  (void)offset;
  (void)whence;
  errno = ENOSYS;
  return -1;
}

int _fstat(int fd, struct stat* st) {
  (void)fd;
  (void)st;
  errno = ENOSYS;
  return -1;
}

int _stat(const char* path, struct stat* st) {
  (void)path;
  (void)st;
  errno = ENOSYS;
  return -1;
}

int _isatty(int fd) {
  (void)fd;
  errno = ENOTTY;
  return 0;
}

int _kill(int pid, int signal) {
  (void)pid;
  (void)signal;
  errno = EINVAL;
  return -1;
}

int _getpid(void) { return 1; }

int _unlink(const char* path) {
  (void)path;
  errno = ENOSYS;
  return -1;
}

int _link(const char* existing, const char* created) {
  (void)existing;
  (void)created;
  errno = ENOSYS;
  return -1;
}

int _rename(const char* from, const char* to) {
  (void)from;
  (void)to;
  errno = ENOSYS;
  return -1;
}

int _gettimeofday(struct timeval* tv, void* tz) {
  (void)tv;
  (void)tz;
  errno = ENOSYS;
  return -1;
}

clock_t _times(struct tms* buffer) {
  (void)buffer;
  errno = ENOSYS;
  return (clock_t)-1;
}
