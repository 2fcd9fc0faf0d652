/* Meets the central core and the four clusters' ARM cores at one barrier
 * ROUNDS times. Before each round a core writes the round's number into its
 * own word; after the barrier every member's word must hold that round or
 * the next one (a member that has already gone on), never an older one (a
 * barrier passed too early) nor a later one (a round passed without this
 * core). Returns the number of such wrong words: 0. */
#include "tk40912/board.h"

#define ROUNDS 2000u
#define MEMBERS (TK_CORES_CENTRAL | TK_CORES_CLUSTER_ARM)

TK_SHARED tk_barrier_t barrier;
TK_SHARED volatile uint32_t round_of[TK_CORE_COUNT];

int main(void) {
  const unsigned self = tk_exchange_block_index(tk_cluster(), tk_core());
  int wrong = 0;
  for (uint32_t round = 1; round <= ROUNDS; ++round) {
    round_of[self] = round;
    tk_barrier_wait(&barrier, MEMBERS);
    for (unsigned member = 0; member < TK_CORE_COUNT; ++member) {
      if ((MEMBERS & (1u << member)) == 0) continue;
      const uint32_t seen = round_of[member];
      if (seen != round && seen != round + 1) ++wrong;
    }
  }
  return wrong;
}
