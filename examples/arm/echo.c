/* Copies its standard input to its standard output line by line and
 * returns the number of lines. */
#include <stdio.h>

int main(void) {
  char line[256];
  int lines = 0;
  while (fgets(line, sizeof line, stdin) != NULL) {
    fputs(line, stdout);
    ++lines;
  }
  return lines;
}
