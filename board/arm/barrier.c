/* The barrier among cores of the board (tk40912/board.h): each member
 * counts its own rounds in its word and waits for the others' words, so
 * only plain loads and stores are needed, which a VX core has too. */
#include <stdint.h>
#include <stdlib.h>

#include "tk40912/board.h"

void tk_barrier_wait(tk_barrier_t* barrier, uint32_t members) {
  const unsigned self = tk_exchange_block_index(tk_cluster(), tk_core());
  if ((members & (1u << self)) == 0) abort(); /* a barrier it would never count in */
  const uint32_t round = barrier->reached[self] + 1;
  /* What this core wrote before is seen before its arrival is. */
  tk_fence();
  barrier->reached[self] = round;
  tk_send_event();
  for (unsigned member = 0; members != 0; ++member, members >>= 1) {
    if ((members & 1u) == 0) continue;
    /* Signed distance: a member already a round ahead has come too. */
    while ((int32_t)(barrier->reached[member] - round) < 0) tk_wait_event();
  }
  /* What the others wrote before they came is seen after this. */
  tk_fence();
}
