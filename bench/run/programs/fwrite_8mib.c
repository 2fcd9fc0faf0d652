/* Writes 8 MiB to the output file in fwrites of 4 KiB; 0 when every write
 * and the close succeeded. */
#include <stdio.h>
#include <stdlib.h>

#include "bench_data.h"

#define DATA_BYTES (1024ul * 1024ul)

int main(void) {
  /* The heap: the board core's local memory is too small for 1 MiB. */
  unsigned char* data = malloc(DATA_BYTES);
  if (data == NULL) return 4;
  for (unsigned long i = 0; i < DATA_BYTES; ++i) data[i] = BENCH_BYTE(i);
  FILE* file = fopen(BENCH_WRITE_FILE, "wb");
  if (file == NULL) return 1;
  /* The pattern repeats every 1 MiB: (i + 2^20) * 131 + ((i + 2^20) >> 12)
   * differs from byte i by 2^20 * 131 + 256, a multiple of 256. */
  for (unsigned long at = 0; at < (unsigned long)BENCH_WRITE_BYTES; at += BENCH_PIECE) {
    if (fwrite(data + at % DATA_BYTES, 1, BENCH_PIECE, file) != BENCH_PIECE) return 2;
  }
  return fclose(file) == 0 ? 0 : 3;
}
