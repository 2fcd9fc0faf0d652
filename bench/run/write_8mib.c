/* Writes 8 MiB to the host file bench-write.bin through binary writes of
 * 512 KiB; returns 0 when every byte was taken. Built with COPY_ONLY, it
 * copies the same bytes into a buffer of the ring's size instead, which
 * gives the time the board itself needs to move them. Either prints the
 * seconds its writes or copies took by the board's clock, free of the
 * run's start and end. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tk40912/board.h>
#include <unistd.h>

/* The generic timer's count: clock() has only CLOCKS_PER_SEC (100) steps
 * a second. */
static uint64_t board_count(void) {
  uint64_t count;
  __asm__ volatile("isb\n\tmrrc p15, 0, %Q0, %R0, c14" : "=r"(count)::"memory");
  return count;
}

static void print_seconds(uint64_t start) {
  uint32_t frequency;
  __asm__ volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(frequency));
  printf("%.6f\n", (double)(board_count() - start) / frequency);
}

#define BLOCK_WORDS (128u * 1024u)

int main(void) {
  /* The heap: the core's local memory is too small for the block. */
  uint32_t* block = malloc(BLOCK_WORDS * 4u);
  if (block == NULL) return 4;
  for (uint32_t i = 0; i < BLOCK_WORDS; ++i) block[i] = i * 2654435761u;
#ifdef COPY_ONLY
  uint32_t* ring = malloc(BLOCK_WORDS * 4u);
  if (ring == NULL) return 4;
  const uint64_t copy_start = board_count();
  for (int n = 0; n < 16; ++n) {
    memcpy(ring, block, BLOCK_WORDS * 4u);
    __asm__ volatile("" ::: "memory");
  }
  print_seconds(copy_start);
  return 0;
#endif
  const int fd = open("bench-write.bin", O_WRONLY | O_CREAT | O_TRUNC | TK_O_BINARY, 0644);
  if (fd < 0) return 1;
  const uint64_t start = board_count();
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
  if (close(fd) != 0) return 3;
  print_seconds(start);
  return 0;
}
