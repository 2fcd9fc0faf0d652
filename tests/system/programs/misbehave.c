/* One program, many ways to go wrong, chosen by its first argument: each
 * way stops the core with its own cause on its own line. */
#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tk40912/board.h>

/* A large .bss that the start code clears: zeros the program wrote. */
static unsigned zeroed[16384];
/* Filled with a conditional instruction that does nothing, but its last word. */
static unsigned conditionals[16384];

typedef void (*code_t)(void);

static void jump(unsigned address) {
  code_t volatile target = (code_t)address;
  target(); /* the jump's line */
}

/* Not a tail call and not inlined: each level keeps its frame. The limit
 * is never reached: the stack is far smaller. */
static volatile unsigned limit = 1000000;

__attribute__((noinline)) static unsigned recurse(unsigned depth) {
  volatile unsigned frame[32];
  frame[depth % 32] = depth;
  if (depth >= limit) return depth;
  return recurse(depth + 1) + frame[depth % 32];
}

__attribute__((noinline)) static void spin(void) {
  volatile unsigned counter = 0;
  for (;;) ++counter; /* the spinning line */
}

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const char* how = argv[1];
  printf("before\n");
  fflush(stdout);
  if (strcmp(how, "null-read") == 0) {
    volatile unsigned* volatile pointer = NULL;
    return (int)pointer[1]; /* the NULL read's line */
  }
  if (strcmp(how, "null-write") == 0) {
    volatile struct pair {
      unsigned first, second;
    }* volatile pair = NULL;
    pair->second = 1; /* the NULL write's line */
    return 0;
  }
  if (strcmp(how, "abort") == 0) abort(); /* the abort's line */
  if (strcmp(how, "assert") == 0) assert(argc == 7); /* the assert's line */
  if (strcmp(how, "recurse") == 0) return (int)recurse(0);
  if (strcmp(how, "jump-unwritten") == 0) jump(0x00100000u);
  if (strcmp(how, "jump-bss") == 0) jump((unsigned)&zeroed[8192]);
  if (strcmp(how, "jump-shared") == 0) jump(0x01800000u);
  if (strcmp(how, "jump-conditionals") == 0) {
    for (unsigned i = 0; i + 1 < 16384; ++i) conditionals[i] = 0x01A00000u; /* moveq r0, r0 */
    jump((unsigned)&conditionals[0]);
  }
  if (strcmp(how, "spin") == 0) {
    /* The host sees that the program runs: the file appears in its directory. */
    FILE* flag = fopen("spinning", "w");
    if (flag != NULL) fclose(flag);
    /* Once the host has this line, the program is in spin() or about to be. */
    printf("spinning\n");
    fflush(stdout);
    spin();
  }
  if (strcmp(how, "sync") == 0) return tk_board_sync(5);
  printf("after\n");
  return 0;
}
