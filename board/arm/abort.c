/* abort() and the failed assert: the program stops as a fault of its own,
 * named at the call that aborted, instead of finishing with a result. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "tk40912/board_map.h"

/* The call instruction that returns to `return_address` (ARM or Thumb): an
 * address inside it, which names the caller's function and line. */
static uint32_t call_site(const void* return_address) {
  const uint32_t back = (uint32_t)(uintptr_t)return_address & ~1u;
  return back >= 2 ? back - 2 : 0;
}

/* The board's abort instruction with the call's place in r0; in ARM state
 * whatever the caller's, since the instruction is an ARM one. */
__attribute__((noreturn, noinline, target("arm"))) static void abort_at(uint32_t call) {
  register uint32_t place __asm__("r0") = call;
  __asm__ volatile(".inst %c1" : : "r"(place), "i"(TK_ABORT_INSTRUCTION) : "memory");
  /* A board that goes on past it: the program never returns. */
  for (;;) __asm__ volatile("wfi");
}

void abort(void) { abort_at(call_site(__builtin_return_address(0))); }

/* newlib's message, then the abort at the assert's own place. */
void __assert_func(const char* file, int line, const char* function, const char* expression) {
  fprintf(stderr, "assertion \"%s\" failed: file \"%s\", line %d%s%s\n", expression, file, line,
          function != NULL ? ", function: " : "", function != NULL ? function : "");
  fflush(stderr);
  abort_at(call_site(__builtin_return_address(0)));
}

void __assert(const char* file, int line, const char* expression) {
  fprintf(stderr, "assertion \"%s\" failed: file \"%s\", line %d\n", expression, file, line);
  fflush(stderr);
  abort_at(call_site(__builtin_return_address(0)));
}
