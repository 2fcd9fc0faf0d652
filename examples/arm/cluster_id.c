/* Returns 100 * (cluster + 1) + 5: 5 on the central core, 100 * (c + 1) + 5
 * on cluster c's ARM core. The 5 is summed from the heap. */
#include <stdlib.h>

#include <tk40912/board.h>

int main(void) {
  enum { kCount = 5 };
  int* ones = malloc(kCount * sizeof *ones);
  if (ones == NULL) return -1;
  for (int i = 0; i < kCount; ++i) ones[i] = 1;
  int sum = 0;
  for (int i = 0; i < kCount; ++i) sum += ones[i];
  free(ones);
  return 100 * (tk_cluster() + 1) + sum;
}
