/* Writes 8 MiB to the host file bench-write.bin through binary writes of
 * 512 KiB; returns 0 when every byte was taken. Built with COPY_ONLY, it
 * copies the same bytes into a buffer of the ring's size instead, which
 * gives the time the board itself needs to move them. */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <tk40912/board.h>
#include <unistd.h>

#define BLOCK_WORDS (128u * 1024u)

int main(void) {
  /* The heap: the core's local memory is too small for the block. */
  uint32_t* block = malloc(BLOCK_WORDS * 4u);
  if (block == NULL) return 4;
  for (uint32_t i = 0; i < BLOCK_WORDS; ++i) block[i] = i * 2654435761u;
#ifdef COPY_ONLY
  uint32_t* ring = malloc(BLOCK_WORDS * 4u);
  if (ring == NULL) return 4;
  for (int n = 0; n < 16; ++n) {
    memcpy(ring, block, BLOCK_WORDS * 4u);
    __asm__ volatile("" ::: "memory");
  }
  return 0;
#endif
  const int fd = open("bench-write.bin", O_WRONLY | O_CREAT | O_TRUNC | TK_O_BINARY, 0644);
  if (fd < 0) return 1;
  for (int n = 0; n < 16; ++n) {
    const char* p = (const char*)block;
    size_t left = BLOCK_WORDS * 4u;
    while (left > 0) {
      const int written = write(fd, p, left);
      if (written <= 0) return 2;
      p += written;
      left -= (size_t)written;
    }
  }
  return close(fd) == 0 ? 0 : 3;
}
