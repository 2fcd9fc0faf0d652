/* Board interface for programs on the ARM cores of the TK409.12.
 *
 * Every core owns an exchange block of 32 words in the central memory,
 * through which the host starts the program, meets it at a barrier and takes
 * its return value. The functions here are the program's side of that.
 *
 * Concurrency between cores: exclusive loads and stores (LDREX/STREX and the
 * atomics built on them) are NOT atomic across the simulated board's cores;
 * each core only sees its own reservation. Cores that share a lock or a
 * counter must use another means (a board semaphore register, or a protocol
 * in which every word has a single writer).
 */
#ifndef TK40912_BOARD_H
#define TK40912_BOARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One core's exchange block: 128 bytes of 32-bit words. */
typedef struct tk_exchange_block {
  volatile uint32_t status;               /* +0x00: 1 while running; bit 1 (value 2) = finished */
  volatile uint32_t result;               /* +0x04: return value, valid once finished */
  volatile uint32_t reserved_08[2];       /* +0x08 */
  volatile uint32_t start_command;        /* +0x10: central block only */
  volatile uint32_t start_address;        /* +0x14: central block only */
  volatile uint32_t reserved_18[2];       /* +0x18 */
  volatile uint32_t board_sync_flag;      /* +0x20: 1 = the board's barrier words are ready */
  volatile uint32_t board_sync_words[3];  /* +0x24: offered by the board */
  volatile uint32_t host_sync_flag;       /* +0x30: 1 = the host's barrier words are ready */
  volatile uint32_t host_sync_words[3];   /* +0x34: offered by the host */
  volatile uint32_t firmware_version[2];  /* +0x40: central block only: major, minor */
  volatile uint32_t serial_number;        /* +0x48: central block only */
  volatile uint32_t reserved_4c[13];      /* +0x4C..+0x7F */
} tk_exchange_block_t;

#ifdef __cplusplus
static_assert(sizeof(tk_exchange_block_t) == 128, "an exchange block is 128 bytes");
#else
_Static_assert(sizeof(tk_exchange_block_t) == 128, "an exchange block is 128 bytes");
#endif

/* Absolute addresses (the central space), the same from every core. */
#define TK_EXCHANGE_CENTRAL 0x60060000u
#define TK_EXCHANGE_CLUSTER0 0x60060080u
#define TK_EXCHANGE_CLUSTER_STRIDE 640u
#define TK_STATUS_FINISHED 2u

/* Open flag for host files in word mode: the host moves whole words, four
 * bytes to a ring word, instead of one byte per word, which makes large
 * transfers four times faster. Reads and writes of such a file should use
 * counts that are multiples of 4 (a write of fewer than 4 bytes fails with
 * EINVAL). fopen's "b" does not select it: "rb" and "wb" files move bytes. */
#define TK_O_BINARY 0x10000000

/* MPIDR of the running core. */
static inline uint32_t tk_mpidr(void) {
  uint32_t value;
  __asm__ volatile("mrc p15, 0, %0, c0, c0, 5" : "=r"(value));
  return value;
}

/* Cluster of the running core: 0..3, or -1 for the central core. */
static inline int tk_cluster(void) { return (int)((tk_mpidr() >> 8) & 0xFFu) - 1; }

/* Core within the cluster: -1 for an ARM core (0..3 would be a VX core). */
static inline int tk_core(void) { return (int)(tk_mpidr() & 0xFFu) - 1; }

/* The running core's exchange block. */
static inline tk_exchange_block_t* tk_exchange_block(void) {
  const int cluster = tk_cluster();
  uint32_t address = TK_EXCHANGE_CENTRAL;
  if (cluster >= 0) address = TK_EXCHANGE_CLUSTER0 + TK_EXCHANGE_CLUSTER_STRIDE * (uint32_t)cluster;
  return (tk_exchange_block_t*)(uintptr_t)address;
}

/* Meets the host at a barrier: offers three words, waits for the host's
 * three, stores them in taken (may be NULL) and returns once the host has
 * taken the board's offer too. */
void tk_board_sync_array(const int offer[3], int taken[3]);

/* The barrier with one word each way: offers value (and two zero words),
 * returns the host's first word. */
int tk_board_sync(int value);

/* Ends the program: stores result, then marks the block finished, then parks
 * the core. */
__attribute__((noreturn)) void tk_finish(uint32_t result);

#ifdef __cplusplus
}
#endif

#endif /* TK40912_BOARD_H */
