/* Prints its arguments, one to a line: tk40912run PROG.abs -- WORDS... hands
 * the words after "--" to main. Returns argc. */
#include <stdio.h>

int main(int argc, char** argv) {
  printf("argc=%d\n", argc);
  for (int i = 0; i < argc; ++i) printf("argv[%d]=%s\n", i, argv[i]);
  return argc;
}
