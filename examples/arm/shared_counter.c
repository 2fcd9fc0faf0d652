/* Adds 1 to a counter that every ARM core of the board reaches, 1,000,000
 * times, with the atomics of the exclusive loads and stores; run it on
 * several cores at once and none of their increments is lost. The counter is
 * the first word of cluster 0's shared memory, by its absolute address.
 * Returns the counter's value after this core's last increment: the core
 * that ends last returns 1,000,000 times the number of cores. */
#include <stdint.h>

#include "tk40912/board.h"

#define INCREMENTS 1000000u

int main(void) {
  uint32_t* counter = (uint32_t*)(uintptr_t)(TK_CLUSTER_SPACE0 + TK_CLUSTER_SHARED_MEMORY);
  uint32_t value = 0;
  for (uint32_t i = 0; i < INCREMENTS; ++i) value = __atomic_add_fetch(counter, 1u, __ATOMIC_RELAXED);
  return (int)value;
}
