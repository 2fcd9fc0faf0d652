/* The program's arguments: the block tk40912run leaves in the start stub
 * area (tk40912/board_map.h), taken before main and cleared. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tk40912/board_map.h"

char** __tk_argv;

/* Called by the start code after the constructors; returns argc, with the
 * vector in __tk_argv (never null: an empty vector ends with its null). */
int __tk_take_arguments(void) {
  static char* none[1] = {NULL};
  /* The compiler takes an address this low for a null pointer's
   * neighbourhood; made opaque, it is the plain local address it is. */
  uintptr_t address = TK_ARGUMENTS_AREA;
  __asm__("" : "+r"(address));
  volatile uint32_t* block = (volatile uint32_t*)address;
  __tk_argv = none;
  if (block[0] != TK_ARGUMENTS_MAGIC) return 0;
  block[0] = 0; /* taken: the next program starts without them */
  const uint32_t argc = block[1];
  const uint32_t bytes = block[2];
  if (bytes > TK_ARGUMENTS_MAX_BYTES || argc > bytes) return 0;
  char* text = malloc(bytes + 1u);
  if (text == NULL) return 0;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < bytes; ++i) {
    const uint32_t word = block[TK_ARGUMENTS_HEADER_WORDS + i / 4u];
    text[i] = (char)(word >> (8u * (i % 4u)));
    sum += (uint8_t)text[i];
  }
  text[bytes] = '\0';
  if (block[3] != tk_arguments_check(argc, bytes, sum)) {
    free(text);
    return 0;
  }
  char** argv = malloc((argc + 1u) * sizeof *argv);
  if (argv == NULL) {
    free(text);
    return 0;
  }
  /* The strings lie one after another, each with its zero byte. */
  uint32_t at = 0;
  for (uint32_t n = 0; n < argc; ++n) {
    if (at >= bytes) {
      free(argv);
      free(text);
      return 0;
    }
    argv[n] = text + at;
    at += (uint32_t)strlen(text + at) + 1u;
  }
  argv[argc] = NULL;
  __tk_argv = argv;
  return (int)argc;
}
