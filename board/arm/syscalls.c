/* System calls of newlib for programs on the board.
 *
 * Console and files are served by the host I/O service through the
 * remote-call ring (rpc.c). Descriptors 0, 1 and 2 are the board's console:
 * output goes to the host's standard output as console strings, input is
 * read one character at a time from the host's standard input. Every other
 * descriptor is the host's own.
 *
 * What crosses to the host uses the host run-time's numbering: open flags
 * and error numbers are translated here, mode bits are the same as
 * newlib's. Files opened with TK_O_BINARY move whole words (a count that
 * is not a multiple of 4 gives EINVAL for writes and a shorter read); every
 * other file moves bytes, one per ring word, in the host's default mode,
 * which keeps the bytes as they are (fopen's "t" asks for the host
 * run-time's text mode with CR LF line ends instead). The clock is the
 * board's own (clock.c). */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rpc_ring.h"
#include "tk40912/board.h"


/* From the linker script: the heap region. */
extern char __heap_start[];
extern char __heap_end[];

/* newlib's text flag, which fopen's "t" sets: the host run-time's text mode
 * with its line-end translation. */
#define NEWLIB_TEXT 0x20000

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

/* The host run-time's error numbers as newlib's. */
static int board_errno(uint32_t crt) {
  static const struct {
    uint16_t crt;
    uint16_t board;
  } map[] = {
      {36, EDEADLK},       {38, ENAMETOOLONG}, {39, ENOLCK},     {40, ENOSYS},       {41, ENOTEMPTY},
      {42, EILSEQ},        {100, EADDRINUSE},  {101, EADDRNOTAVAIL}, {102, EAFNOSUPPORT}, {103, EALREADY},
      {104, EBADMSG},      {105, ECANCELED},   {106, ECONNABORTED}, {107, ECONNREFUSED}, {108, ECONNRESET},
      {109, EDESTADDRREQ}, {110, EHOSTUNREACH}, {111, EIDRM},    {112, EINPROGRESS}, {113, EISCONN},
      {114, ELOOP},        {115, EMSGSIZE},    {116, ENETDOWN},   {117, ENETRESET},   {118, ENETUNREACH},
      {119, ENOBUFS},      {120, ENODATA},     {121, ENOLINK},    {122, ENOMSG},      {123, ENOPROTOOPT},
      {124, ENOSR},        {125, ENOSTR},      {126, ENOTCONN},   {127, ENOTRECOVERABLE}, {128, ENOTSOCK},
      {129, ENOTSUP},      {132, EOVERFLOW},   {133, EOWNERDEAD}, {134, EPROTO},      {135, EPROTONOSUPPORT},
      {136, EPROTOTYPE},   {137, ETIME},       {138, ETIMEDOUT},  {139, ETXTBSY},
  };
  if (crt >= 1 && crt <= 34 && crt != 15 && crt != 26) return (int)crt; /* the same numbers */
  for (size_t i = 0; i < sizeof map / sizeof map[0]; ++i) {
    if (map[i].crt == crt) return map[i].board;
  }
  return EINVAL;
}

static int fail_with(uint32_t crt) {
  errno = board_errno(crt);
  return -1;
}

/* Host files opened in binary mode, with their position where known (the
 * exact byte count of a short binary read comes from the position). */
#define BINARY_SLOTS 16
static struct {
  int fd;
  int known;
  int32_t position;
} binary_files[BINARY_SLOTS];
static int binary_count;

static int binary_slot(int fd) {
  for (int i = 0; i < binary_count; ++i) {
    if (binary_files[i].fd == fd) return i;
  }
  return -1;
}

static int is_console(int fd) { return fd >= 0 && fd <= 2; }

static int32_t tell(int fd, uint32_t* error) {
  tk_rpc_begin(1, TK_RPC_TELL);
  tk_rpc_put((uint32_t)fd);
  const volatile uint32_t* reply = tk_rpc_call();
  *error = reply[1];
  return (int32_t)reply[0];
}

/* Console output: strings end at a zero character, so a zero byte goes as
 * a single character. */
static void console_write(const char* text, size_t count) {
  while (count > 0) {
    if (*text == '\0') {
      tk_rpc_begin(1, TK_RPC_PUTCHAR);
      tk_rpc_put(0);
      tk_rpc_post();
      ++text;
      --count;
      continue;
    }
    size_t run = 0;
    while (run < count && run < TK_RPC_TEXT_MAX && text[run] != '\0') ++run;
    tk_rpc_begin((uint32_t)run, TK_RPC_CONSOLE);
    tk_rpc_put_chars(text, (uint32_t)run);
    tk_rpc_post();
    text += run;
    count -= run;
  }
}

/* Places one binary write request of `words` data words in the ring. */
static void place_write(int fd, const uint8_t* data, uint32_t words) {
  tk_rpc_begin(words + 2u, TK_RPC_WRITE);
  tk_rpc_put((uint32_t)fd);
  tk_rpc_put(words);
  tk_rpc_put_words(data, words);
}

/* A binary write in requests of at most TK_RPC_WRITE_WORDS_MAX words. The
 * host carries out one request with a reply per pass; the next request is
 * placed in the ring while the host works on the one before, and handed
 * over as soon as that one has been answered. */
static int binary_write(int slot, int fd, const uint8_t* data, uint32_t words) {
  if (words == 0) {
    errno = EINVAL;
    return -1;
  }
  uint32_t chunk = words > TK_RPC_WRITE_WORDS_MAX ? TK_RPC_WRITE_WORDS_MAX : words;
  place_write(fd, data, chunk);
  tk_rpc_post();
  uint32_t done = 0;
  for (;;) {
    const uint32_t offered = chunk;
    const uint32_t next_at = done + offered;
    uint32_t mark = tk_rpc_mark();
    chunk = words - next_at > TK_RPC_WRITE_WORDS_MAX ? TK_RPC_WRITE_WORDS_MAX : words - next_at;
    if (chunk > 0) place_write(fd, data + next_at * 4u, chunk);
    const volatile uint32_t* reply = tk_rpc_wait();
    const int32_t written = (int32_t)reply[0];
    if (written < 0 || (uint32_t)written < offered) {
      tk_rpc_rewind(mark); /* the next request was never handed over */
      if (written < 0 && done == 0) return fail_with(reply[1]);
      if (written > 0) done += (uint32_t)written;
      break;
    }
    done += offered;
    if (chunk == 0) break;
    tk_rpc_post();
  }
  binary_files[slot].position += (int32_t)(done * 4u);
  return (int)(done * 4u);
}

int _write(int fd, const void* buffer, size_t count) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (is_console(fd)) {
    if (fd == 0) {
      errno = EBADF;
      return -1;
    }
    console_write((const char*)buffer, count);
    return (int)count;
  }
  const int slot = binary_slot(fd);
  if (slot >= 0) return binary_write(slot, fd, (const uint8_t*)buffer, (uint32_t)(count / 4u));
  uint32_t n = count > TK_RPC_TEXT_MAX ? TK_RPC_TEXT_MAX : (uint32_t)count;
  tk_rpc_begin(n + 2u, TK_RPC_WRITE);
  tk_rpc_put((uint32_t)fd);
  tk_rpc_put(n);
  tk_rpc_put_chars((const char*)buffer, n);
  const volatile uint32_t* reply = tk_rpc_call();
  const int32_t written = (int32_t)reply[0];
  return written < 0 ? fail_with(reply[1]) : written;
}

int _read(int fd, void* buffer, size_t count) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (count == 0) return 0;
  if (is_console(fd)) {
    if (fd != 0) {
      errno = EBADF;
      return -1;
    }
    /* As many characters as the caller wants and the host has (a line of a
     * terminal, what a pipe or file holds), in one request; below, as any
     * text read. */
  }
  const int slot = binary_slot(fd);
  if (slot >= 0) {
    uint32_t words = (uint32_t)(count / 4u);
    if (words == 0) {
      errno = EINVAL;
      return -1;
    }
    if (words > TK_RPC_READ_WORDS_MAX) words = TK_RPC_READ_WORDS_MAX;
    uint32_t error = 0;
    if (!binary_files[slot].known) {
      const int32_t at = tell(fd, &error);
      if (at < 0) return fail_with(error);
      binary_files[slot].position = at;
      binary_files[slot].known = 1;
    }
    tk_rpc_begin(3, TK_RPC_READ);
    tk_rpc_put((uint32_t)fd);
    tk_rpc_put(0);
    tk_rpc_put(words);
    const volatile uint32_t* reply = tk_rpc_call();
    const int32_t touched = (int32_t)reply[0];
    if (touched < 0) return fail_with(reply[1]);
    int32_t bytes = touched * 4;
    memcpy(buffer, (const void*)(reply + 2), (size_t)bytes);
    if ((uint32_t)touched < words) {
      /* The end of the file: its position tells how many bytes came. */
      const int32_t at = tell(fd, &error);
      if (at < 0) return fail_with(error);
      if (at - binary_files[slot].position >= 0 && at - binary_files[slot].position < bytes) {
        bytes = at - binary_files[slot].position;
      }
    }
    binary_files[slot].position += bytes;
    return bytes;
  }
  const uint32_t n = count > TK_RPC_TEXT_MAX ? TK_RPC_TEXT_MAX : (uint32_t)count;
  tk_rpc_begin(3, TK_RPC_READ);
  tk_rpc_put((uint32_t)fd);
  tk_rpc_put(0);
  tk_rpc_put(n);
  const volatile uint32_t* reply = tk_rpc_call();
  const int32_t got = (int32_t)reply[0];
  if (got < 0) return fail_with(reply[1]);
  char* out = (char*)buffer;
  for (int32_t i = 0; i < got && (uint32_t)i < n; ++i) out[i] = (char)reply[2 + i];
  return got;
}

int _open(const char* path, int flags, ...) {
  const size_t length = strlen(path);
  if (length >= TK_RPC_TEXT_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  uint32_t crt = 0;
  if ((flags & O_ACCMODE) == O_WRONLY) crt = TK_RPC_O_WRONLY;
  if ((flags & O_ACCMODE) == O_RDWR) crt = TK_RPC_O_RDWR;
  if (flags & O_APPEND) crt |= TK_RPC_O_APPEND;
  if (flags & O_CREAT) crt |= TK_RPC_O_CREAT;
  if (flags & O_TRUNC) crt |= TK_RPC_O_TRUNC;
  if (flags & O_EXCL) crt |= TK_RPC_O_EXCL;
  if (flags & NEWLIB_TEXT) crt |= TK_RPC_O_TEXT;
  const int binary = (flags & TK_O_BINARY) != 0;
  if (binary) {
    if (binary_count == BINARY_SLOTS) {
      errno = EMFILE;
      return -1;
    }
    crt |= TK_RPC_O_BINARY;
  }
  tk_rpc_begin((uint32_t)length + 1u, TK_RPC_OPEN);
  tk_rpc_put_chars(path, (uint32_t)length);
  tk_rpc_put(crt);
  const volatile uint32_t* reply = tk_rpc_call();
  const int fd = (int)reply[0];
  if (fd < 0) return fail_with(reply[1]);
  if (binary) {
    binary_files[binary_count].fd = fd;
    binary_files[binary_count].known = (flags & O_APPEND) == 0;
    binary_files[binary_count].position = 0;
    ++binary_count;
  }
  return fd;
}

int _close(int fd) {
  if (is_console(fd)) return 0;
  tk_rpc_begin(1, TK_RPC_CLOSE);
  tk_rpc_put((uint32_t)fd);
  const volatile uint32_t* reply = tk_rpc_call();
  const uint32_t closed = reply[0];
  const uint32_t error = reply[1];
  const int slot = binary_slot(fd);
  if (slot >= 0) binary_files[slot] = binary_files[--binary_count];
  return closed == 1 ? 0 : fail_with(error);
}

static int fstat_host(int fd, struct stat* st) {
  tk_rpc_begin(1, TK_RPC_FSTAT);
  tk_rpc_put((uint32_t)fd);
  const volatile uint32_t* reply = tk_rpc_call();
  if ((int32_t)reply[0] != 0) return fail_with(reply[1]);
  memset(st, 0, sizeof *st);
  st->st_dev = (dev_t)reply[2];
  st->st_ino = (ino_t)reply[3];
  st->st_mode = (mode_t)reply[4]; /* the same bits as newlib's */
  st->st_nlink = (nlink_t)(int32_t)reply[5];
  st->st_uid = (uid_t)(int32_t)reply[6];
  st->st_gid = (gid_t)(int32_t)reply[7];
  st->st_rdev = (dev_t)reply[8];
  st->st_size = (off_t)(int32_t)reply[9];
  st->st_atime = (time_t)((uint64_t)reply[10] | (uint64_t)reply[11] << 32);
  st->st_mtime = (time_t)((uint64_t)reply[12] | (uint64_t)reply[13] << 32);
  st->st_ctime = (time_t)((uint64_t)reply[14] | (uint64_t)reply[15] << 32);
  /* The size of the buffer newlib gives the file: what one request moves at
   * most, so that a large fread or fwrite takes as few requests as it can. */
  st->st_blksize = binary_slot(fd) >= 0 ? (blksize_t)(TK_RPC_READ_WORDS_MAX * 4u) : (blksize_t)TK_RPC_TEXT_MAX;
  return 0;
}

/* newlib gives every stream a buffer of BUFSIZ (1 KiB) and ignores
 * st_blksize: a host file's stream gets a buffer of what one request moves
 * instead, so a large fread or fwrite costs a request per 32 KiB (128 KiB in
 * word mode) rather than per KiB. tk40912cc links with
 * --wrap=__smakebuf_r; the console keeps newlib's own buffering. */
struct _reent;
void __real___smakebuf_r(struct _reent* reent, FILE* stream);
void __wrap___smakebuf_r(struct _reent* reent, FILE* stream) {
  const int fd = stream->_file;
  if (fd >= 0 && !is_console(fd)) {
    const size_t size = binary_slot(fd) >= 0 ? TK_RPC_READ_WORDS_MAX * 4u : TK_RPC_TEXT_MAX;
    if (setvbuf(stream, NULL, _IOFBF, size) == 0) return;
  }
  __real___smakebuf_r(reent, stream);
}

off_t _lseek(int fd, off_t offset, int whence) {
  if (is_console(fd)) {
    errno = ESPIPE;
    return -1;
  }
  int64_t target = offset;
  uint32_t error = 0;
  if (whence == SEEK_CUR) {
    const int32_t at = tell(fd, &error);
    if (at < 0) return fail_with(error);
    target += at;
  } else if (whence == SEEK_END) {
    struct stat st;
    if (fstat_host(fd, &st) != 0) return -1;
    target += st.st_size;
  } else if (whence != SEEK_SET) {
    errno = EINVAL;
    return -1;
  }
  if (target < 0 || target > INT32_MAX) {
    errno = EINVAL;
    return -1;
  }
  tk_rpc_begin(2, TK_RPC_SEEK);
  tk_rpc_put((uint32_t)fd);
  tk_rpc_put((uint32_t)target);
  const volatile uint32_t* reply = tk_rpc_call();
  const int32_t at = (int32_t)reply[0];
  if (at < 0) return fail_with(reply[1]);
  const int slot = binary_slot(fd);
  if (slot >= 0) {
    binary_files[slot].position = at;
    binary_files[slot].known = 1;
  }
  return at;
}

int _fstat(int fd, struct stat* st) {
  if (is_console(fd)) {
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR | S_IRUSR | S_IWUSR;
    return 0;
  }
  return fstat_host(fd, st);
}

int _stat(const char* path, struct stat* st) {
  const int fd = _open(path, O_RDONLY);
  if (fd < 0) return -1;
  const int rc = _fstat(fd, st);
  _close(fd);
  return rc;
}

int _isatty(int fd) {
  if (is_console(fd)) return 1;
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

/* A text request of its own: the characters and a zero word. */
static const volatile uint32_t* call_with_texts(uint32_t service, const char* first, const char* second) {
  const size_t a = strlen(first) + 1u;
  const size_t b = second != NULL ? strlen(second) + 1u : 0u;
  if (a + b > TK_RPC_TEXT_MAX) {
    errno = ENAMETOOLONG;
    return NULL;
  }
  tk_rpc_begin((uint32_t)(a + b), service);
  tk_rpc_put_chars(first, (uint32_t)a);
  if (second != NULL) tk_rpc_put_chars(second, (uint32_t)b);
  return tk_rpc_call();
}

int _unlink(const char* path) {
  const volatile uint32_t* reply = call_with_texts(TK_RPC_REMOVE, path, NULL);
  if (reply == NULL) return -1;
  return (int32_t)reply[0] == 0 ? 0 : fail_with(reply[1]);
}

int _rename(const char* from, const char* to) {
  const volatile uint32_t* reply = call_with_texts(TK_RPC_RENAME, from, to);
  if (reply == NULL) return -1;
  return (int32_t)reply[0] == 0 ? 0 : fail_with(reply[1]);
}

/* newlib's rename goes through link and unlink; the host renames at once. */
int rename(const char* from, const char* to) { return _rename(from, to); }

int _link(const char* existing, const char* created) {
  (void)existing;
  (void)created;
  errno = ENOSYS;
  return -1;
}

/* The host's environment: newlib's own getenv reads `environ`, which is
 * empty on the board. Each name is asked once; the value stays valid for the
 * rest of the run. A variable that is not set comes back empty, and an empty
 * value reads as not set. */
struct env_entry {
  struct env_entry* next;
  char* value; /* NULL: not set */
  char name[];
};
/* Names asked for are kept in buckets by a hash of the name, so a program
 * that asks for many finds the ones it asked before at once. */
#define ENV_BUCKETS 64u
static struct env_entry* env_cache[ENV_BUCKETS];

static uint32_t env_bucket(const char* name) {
  uint32_t hash = 2166136261u; /* FNV-1a */
  for (const unsigned char* p = (const unsigned char*)name; *p != 0u; ++p) hash = (hash ^ *p) * 16777619u;
  return hash % ENV_BUCKETS;
}

char* getenv(const char* name) {
  if (name == NULL) return NULL;
  struct env_entry** bucket = &env_cache[env_bucket(name)];
  for (struct env_entry* e = *bucket; e != NULL; e = e->next) {
    if (strcmp(e->name, name) == 0) return e->value;
  }
  const volatile uint32_t* reply = call_with_texts(TK_RPC_GETENV, name, NULL);
  if (reply == NULL) return NULL;
  /* The value ends at its zero word. The reply's length word of the status
   * block is no guide: the host writes it together with `processed`, and a
   * board may see the new count before the length. */
  uint32_t length = 0;
  while (length < TK_RPC_TEXT_MAX && reply[1 + length] != 0u) ++length;
  struct env_entry* e = malloc(sizeof *e + strlen(name) + 1u + length + 1u);
  if (e == NULL) return NULL;
  strcpy(e->name, name);
  e->value = NULL;
  if (length > 0) {
    e->value = e->name + strlen(name) + 1u;
    for (uint32_t i = 0; i < length; ++i) e->value[i] = (char)reply[1 + i];
    e->value[length] = '\0';
  }
  e->next = *bucket;
  *bucket = e;
  return e->value;
}

/* The host's command interpreter. The command's exit status comes back in
 * the form of a wait status (status << 8), so WEXITSTATUS works as on a
 * host; -1 when it could not be run. */
int system(const char* command) {
  if (command == NULL) return 1;
  const volatile uint32_t* reply = call_with_texts(TK_RPC_SYSTEM, command, NULL);
  if (reply == NULL) return -1;
  const int32_t status = (int32_t)reply[0];
  if (status < 0) {
    errno = board_errno(reply[1]);
    return -1;
  }
  return (status & 0xFF) << 8;
}
