/* A compute-bound test program of a suite: a fixed amount of integer work
 * (about 0.2 s of a host core on the simulated board), its checksum as the
 * result, which the suite checks. */
#include <stdint.h>

int main(void) {
  uint32_t state = 1;
  for (uint32_t i = 0; i < 20000000u; ++i) state = state * 1664525u + 1013904223u + (state >> 7);
  return (int)(state & 0x7F);
}
