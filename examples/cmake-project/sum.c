/* sum A B ... TOTAL: adds the numbers before the last and says on which core
 * it ran. Returns 0 when their sum is TOTAL, 1 when it is not, 2 when there is
 * nothing to add. */
#include <stdio.h>
#include <stdlib.h>
#include <tk40912/board.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: sum A B ... TOTAL\n");
    return 2;
  }
  long sum = 0;
  for (int i = 1; i < argc - 1; ++i) sum += strtol(argv[i], NULL, 10);
  const long total = strtol(argv[argc - 1], NULL, 10);
  printf("core %d.%d: sum %ld, expected %ld\n", tk_cluster(), tk_core(), sum, total);
  return sum == total ? 0 : 1;
}
