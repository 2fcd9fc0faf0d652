/* The program's side of the exchange block: barrier and finish. */
#include <stddef.h>

#include "tk40912/board.h"

/* Orders this core's memory accesses before the next ones as the host sees
 * them: the host reads the exchange block words one by one. */
static inline void tk_barrier(void) { __asm__ volatile("dsb" ::: "memory"); }

void tk_board_sync_array(const int offer[3], int taken[3]) {
  tk_exchange_block_t* block = tk_exchange_block();

  for (int i = 0; i < 3; ++i) block->board_sync_words[i] = (uint32_t)offer[i];
  tk_barrier();
  block->board_sync_flag = 1;
  tk_barrier();

  while (block->host_sync_flag != 1) tk_wait_event();
  tk_barrier();
  int words[3];
  for (int i = 0; i < 3; ++i) words[i] = (int)block->host_sync_words[i];
  tk_barrier();
  block->host_sync_flag = 0;
  tk_barrier();

  /* The host lowers the board's flag once it has read the board's words;
   * waiting for that keeps a following barrier from overwriting an offer the
   * host has not read yet. */
  while (block->board_sync_flag == 1) tk_wait_event();
  tk_barrier();

  if (taken != NULL) {
    for (int i = 0; i < 3; ++i) taken[i] = words[i];
  }
}

int tk_board_sync(int value) {
  const int offer[3] = {value, 0, 0};
  int taken[3];
  tk_board_sync_array(offer, taken);
  return taken[0];
}

/* The stack's lowest address (linker script). */
extern char __stack_limit[];

/* Called by the start code just before main: tells the board where the
 * stack ends, which arms the simulated board's guards. */
void __tk_guard_program(void) {
  tk_barrier();
  tk_exchange_block()->stack_limit = (uint32_t)(uintptr_t)__stack_limit;
  tk_barrier();
}

void tk_finish(uint32_t result) {
  tk_exchange_block_t* block = tk_exchange_block();
  tk_barrier();
  block->result = result;
  tk_barrier();
  block->status = block->status | TK_STATUS_FINISHED;
  tk_barrier();
  for (;;) __asm__ volatile("wfi");
}

/* The run-time starts without the compiler's own start files: their init and
 * fini hooks are empty here; constructors run from .init_array. */
void _init(void) {}
void _fini(void) {}
