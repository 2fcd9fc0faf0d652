/* A test program of a suite that takes 0.1 s of board time and little of the
 * host's: it waits for the generic timer (100 MHz) with wfe, and returns 7. */
#include <stdint.h>

#include <tk40912/board.h>

static uint64_t count(void) {
  uint64_t value;
  __asm__ volatile("isb\n\tmrrc p15, 0, %Q0, %R0, c14" : "=r"(value)::"memory");
  return value;
}

int main(void) {
  const uint64_t end = count() + 10000000u; /* 0.1 s at 100 MHz */
  while (count() < end) tk_wait_event();
  return 7;
}
