/* Prints a line through the C library's standard output and returns 0. */
#include <stdio.h>

int main(void) {
  printf("hello\n");
  return 0;
}
