/* Reads standard input with getchar to its end and checks every character;
 * 0 when the 10,000 characters came as written. */
#include <stdio.h>

#include "bench_data.h"

int main(void) {
  long count = 0;
  int c;
  while ((c = getchar()) != EOF) {
    if (c != 'a' + count % 26) return 2;
    ++count;
  }
  return count == BENCH_INPUT_CHARS ? 0 : 3;
}
