/* Prints 1 MiB to the console: 16384 lines of 64 characters. */
#include <stdio.h>

int main(void) {
  static char line[65];
  for (int i = 0; i < 63; ++i) line[i] = (char)('A' + i % 26);
  line[63] = '\n';
  for (int n = 0; n < 16384; ++n) fputs(line, stdout);
  return 0;
}
