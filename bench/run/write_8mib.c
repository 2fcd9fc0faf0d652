/* Writes 8 MiB to the host file bench-write.bin through binary writes of
 * 512 KiB; returns 0 when every byte was taken. */
#include <fcntl.h>
#include <stdint.h>
#include <tk40912/board.h>
#include <unistd.h>

static uint32_t block[128 * 1024];

int main(void) {
  for (uint32_t i = 0; i < sizeof block / 4; ++i) block[i] = i * 2654435761u;
  const int fd = open("bench-write.bin", O_WRONLY | O_CREAT | O_TRUNC | TK_O_BINARY, 0644);
  if (fd < 0) return 1;
  for (int n = 0; n < 16; ++n) {
    const char* p = (const char*)block;
    size_t left = sizeof block;
    while (left > 0) {
      const int written = write(fd, p, left);
      if (written <= 0) return 2;
      p += written;
      left -= (size_t)written;
    }
  }
  return close(fd) == 0 ? 0 : 3;
}
