/* Reads the 1 MiB input file in freads of 4 KiB and checks every byte;
 * 0 when all of them came as written. */
#include <stdio.h>

#include "bench_data.h"

int main(void) {
  FILE* file = fopen(BENCH_READ_FILE, "rb");
  if (file == NULL) return 1;
  static unsigned char piece[BENCH_PIECE];
  unsigned long total = 0;
  size_t got;
  while ((got = fread(piece, 1, sizeof piece, file)) > 0) {
    for (size_t i = 0; i < got; ++i) {
      if (piece[i] != BENCH_BYTE(total + i)) return 2;
    }
    total += got;
  }
  fclose(file);
  return total == (unsigned long)BENCH_READ_BYTES ? 0 : 3;
}
