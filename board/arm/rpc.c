/* The remote-call ring, program side.
 *
 * The ring is used as a circular buffer: a request may run over the ring's
 * end and go on at its start (the host then reads up to `wrap_end`, which is
 * always the ring's end, and from the start). Room is taken only from words
 * the host has read: the host's `read_pos` says how far that is. Requests
 * without a reply are batched; a request with a reply waits until the host's
 * `processed` count has reached `posted`, and the host writes the reply
 * block before that count. The status block starts zeroed by each load:
 * a `read_pos` of 0 means the ring start. */
#include "rpc_ring.h"

#include "tk40912/board.h"
#include <string.h>

extern volatile uint32_t __rpc_status[TK_RPC_STATUS_WORDS];
extern volatile uint32_t __rpc_ring[];
extern volatile uint32_t __rpc_reply[];


static uint32_t head;   /* ring word where the next word goes */
static uint32_t posted; /* requests handed to the host */

/* The host reads the ring, then the status words: every word of the ring
 * must be in memory before `write_pos`, and that before `posted`. */
static inline void tk_dsb(void) { __asm__ volatile("dsb" ::: "memory"); }

static uint32_t ring_address(uint32_t word) { return (uint32_t)(uintptr_t)&__rpc_ring[word]; }

/* The host's read position as a ring word. */
static uint32_t host_read_word(void) {
  const uint32_t address = __rpc_status[TK_RPC_READ_POS];
  if (address == 0) return 0;
  uint32_t word = (address - ring_address(0)) / 4u;
  if (word >= TK_RPC_RING_WORDS) word -= TK_RPC_RING_WORDS;
  return word;
}

static uint32_t unread_words(void) {
  return (head + TK_RPC_RING_WORDS - host_read_word()) % TK_RPC_RING_WORDS;
}

void tk_rpc_begin(uint32_t length, uint32_t service) {
  const uint32_t need = length + 2u;
  /* One word always stays free, so that an equal read and write position
   * means an empty ring. */
  while (TK_RPC_RING_WORDS - 1u - unread_words() < need) tk_wait_event();
  tk_dsb();
  tk_rpc_put(length);
  tk_rpc_put(service);
}

void tk_rpc_put(uint32_t word) {
  __rpc_ring[head] = word;
  head = head + 1u == TK_RPC_RING_WORDS ? 0u : head + 1u;
}

void tk_rpc_put_chars(const char* text, uint32_t count) {
  while (count > 0) {
    uint32_t run = TK_RPC_RING_WORDS - head;
    if (run > count) run = count;
    /* A plain loop: the board's cores run it faster than a widening
     * through the vector registers. The words reach the host's view by the
     * barrier before `write_pos`. */
    uint32_t* out = (uint32_t*)&__rpc_ring[head];
    uint32_t i = 0;
    for (; i < run; ++i) out[i] = (uint8_t)text[i];
    text += run;
    count -= run;
    head = (head + run) % TK_RPC_RING_WORDS;
  }
}

void tk_rpc_put_words(const void* data, uint32_t count) {
  const uint8_t* bytes = (const uint8_t*)data;
  while (count > 0) {
    uint32_t run = TK_RPC_RING_WORDS - head;
    if (run > count) run = count;
    memcpy((void*)&__rpc_ring[head], bytes, run * 4u);
    bytes += run * 4u;
    count -= run;
    head = (head + run) % TK_RPC_RING_WORDS;
  }
}

void tk_rpc_post(void) {
  tk_dsb();
  __rpc_status[TK_RPC_WRAP_END] = ring_address(TK_RPC_RING_WORDS);
  __rpc_status[TK_RPC_WRITE_POS] = ring_address(head);
  tk_dsb();
  __rpc_status[TK_RPC_POSTED] = ++posted;
}

const volatile uint32_t* tk_rpc_wait(void) {
  while (__rpc_status[TK_RPC_PROCESSED] != posted) tk_wait_event();
  tk_dsb();
  return __rpc_reply;
}

const volatile uint32_t* tk_rpc_call(void) {
  tk_rpc_post();
  return tk_rpc_wait();
}

uint32_t tk_rpc_mark(void) { return head; }

void tk_rpc_rewind(uint32_t mark) { head = mark; }

