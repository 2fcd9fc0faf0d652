/* Prints a line on the host's console and returns 0. */
#include <stdio.h>

int main(void) {
  printf("hello\n");
  return 0;
}
