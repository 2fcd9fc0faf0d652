/* Prints 10,000 numbered lines with printf. */
#include <stdio.h>

#include "bench_data.h"

int main(void) {
  for (int i = 0; i < BENCH_PRINT_LINES; ++i) {
    if (printf(BENCH_PRINT_LINE, i) < 0) return 1;
  }
  return fflush(stdout) == 0 ? 0 : 2;
}
