/* Reads the 10,000 lines of the text input with fgets and checks each
 * line's number and length; 0 when all are as written. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench_data.h"

int main(void) {
  FILE* file = fopen(BENCH_LINES_FILE, "r");
  if (file == NULL) return 1;
  char line[256];
  int count = 0;
  while (fgets(line, sizeof line, file) != NULL) {
    if (strlen(line) != BENCH_LINE_LENGTH || atoi(line) != count) return 2;
    ++count;
  }
  fclose(file);
  return count == BENCH_LINES ? 0 : 3;
}
