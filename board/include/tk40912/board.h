/* Board interface for programs on the ARM cores of the TK409.12.
 *
 * Every core owns an exchange block of 32 words in the central memory,
 * through which the host starts the program, meets it at a barrier and takes
 * its return value. The functions here are the program's side of that.
 *
 * Concurrency between cores: exclusive loads and stores (LDREX/STREX and the
 * C11 and GCC atomics built on them) are atomic across all ARM cores of a
 * board, so cores may share locks and counters in memory they all reach (the
 * central memory, by its absolute address).
 *
 * Waiting: a loop that waits for a word another side writes should call
 * tk_wait_event() each round. The core then sleeps until an event, which the
 * start code makes arrive at least every 20 microseconds or so (the generic
 * timer's event stream), instead of keeping its processor busy; every wait
 * of this library does so.
 */
#ifndef TK40912_BOARD_H
#define TK40912_BOARD_H

#include <stddef.h>
#include <stdint.h>

#include "tk40912/board_map.h"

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
  volatile uint32_t where_token;          /* +0x4C: the simulated board's where record, see board_map.h */
  volatile uint32_t where_pc;             /* +0x50 */
  volatile uint32_t where_wait;           /* +0x54 */
  volatile uint32_t where_address;        /* +0x58 */
  volatile uint32_t reserved_5c;          /* +0x5C */
  volatile uint32_t fault_tag;            /* +0x60: the simulated board's fault record, see board_map.h */
  volatile uint32_t fault_cause;          /* +0x64 */
  volatile uint32_t fault_pc;             /* +0x68 */
  volatile uint32_t fault_address;        /* +0x6C */
  volatile uint32_t fault_check;          /* +0x70 */
  volatile uint32_t stack_limit;          /* +0x74: written by the start code, see board_map.h */
  volatile uint32_t run_id;               /* +0x78: the simulated board's number of this start */
  volatile uint32_t reserved_7c;          /* +0x7C */
} tk_exchange_block_t;

#ifdef __cplusplus
#define TK_STATIC_ASSERT static_assert
#else
#define TK_STATIC_ASSERT _Static_assert
#endif
TK_STATIC_ASSERT(sizeof(tk_exchange_block_t) == TK_EXCHANGE_BLOCK_SIZE, "an exchange block is 128 bytes");
TK_STATIC_ASSERT(offsetof(tk_exchange_block_t, result) == TK_XB_RESULT, "result word");
TK_STATIC_ASSERT(offsetof(tk_exchange_block_t, start_command) == TK_XB_START_COMMAND, "start command word");
TK_STATIC_ASSERT(offsetof(tk_exchange_block_t, start_address) == TK_XB_START_ADDRESS, "start address word");
TK_STATIC_ASSERT(offsetof(tk_exchange_block_t, board_sync_flag) == TK_XB_BOARD_SYNC_FLAG, "board barrier flag");
TK_STATIC_ASSERT(offsetof(tk_exchange_block_t, board_sync_words) == TK_XB_BOARD_SYNC_WORDS, "board barrier words");
TK_STATIC_ASSERT(offsetof(tk_exchange_block_t, host_sync_flag) == TK_XB_HOST_SYNC_FLAG, "host barrier flag");
TK_STATIC_ASSERT(offsetof(tk_exchange_block_t, host_sync_words) == TK_XB_HOST_SYNC_WORDS, "host barrier words");
TK_STATIC_ASSERT(offsetof(tk_exchange_block_t, firmware_version) == TK_XB_FIRMWARE_VERSION, "firmware version");
TK_STATIC_ASSERT(offsetof(tk_exchange_block_t, serial_number) == TK_XB_SERIAL_NUMBER, "serial number");
TK_STATIC_ASSERT(offsetof(tk_exchange_block_t, fault_tag) == TK_XB_FAULT_TAG, "fault record tag");
TK_STATIC_ASSERT(offsetof(tk_exchange_block_t, fault_cause) == TK_XB_FAULT_CAUSE, "fault cause");
TK_STATIC_ASSERT(offsetof(tk_exchange_block_t, fault_pc) == TK_XB_FAULT_PC, "fault pc");
TK_STATIC_ASSERT(offsetof(tk_exchange_block_t, fault_address) == TK_XB_FAULT_ADDRESS, "fault address");
TK_STATIC_ASSERT(offsetof(tk_exchange_block_t, fault_check) == TK_XB_FAULT_CHECK, "fault check word");
TK_STATIC_ASSERT(offsetof(tk_exchange_block_t, where_token) == TK_XB_WHERE_TOKEN, "where record");
TK_STATIC_ASSERT(offsetof(tk_exchange_block_t, where_address) == TK_XB_WHERE_ADDRESS, "where record's address");
TK_STATIC_ASSERT(offsetof(tk_exchange_block_t, stack_limit) == TK_XB_STACK_LIMIT, "stack limit word");
TK_STATIC_ASSERT(offsetof(tk_exchange_block_t, run_id) == TK_XB_RUN_ID, "run id word");
#undef TK_STATIC_ASSERT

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

/* Sleeps until the next event (another core's sev, the timer's event
 * stream): one round of a wait loop. */
static inline void tk_wait_event(void) { __asm__ volatile("wfe" ::: "memory"); }

/* Wakes every core that sleeps in tk_wait_event(). */
static inline void tk_send_event(void) { __asm__ volatile("dsb\n\tsev" ::: "memory"); }

/* Cluster of the running core: 0..3, or -1 for the central core. */
static inline int tk_cluster(void) { return tk_mpidr_cluster(tk_mpidr()); }

/* Core within the cluster: -1 for an ARM core (0..3 would be a VX core). */
static inline int tk_core(void) { return tk_mpidr_core(tk_mpidr()); }

/* The running core's exchange block. */
static inline tk_exchange_block_t* tk_exchange_block(void) {
  return (tk_exchange_block_t*)(uintptr_t)tk_exchange_block_address(tk_cluster(), tk_core());
}

/* ---- Multi-core programs ------------------------------------------------
 * TK_SHARED puts a variable into the shared region (tk40912/shared_region.h),
 * which every core of the board reaches at one address: the same variable
 * in the programs of a job (say `TK_SHARED uint32_t counts[256];` in one
 * source file that each program links) is the same memory. Such a variable
 * takes no initialiser and no constructor: no loader writes the region, a
 * launcher clears it when it resets the board, and each program starts
 * with what is there. Every program of a job must define the same shared
 * variables in the same order (one file or header for all of them): the
 * linker lays them out in that order from the region's start. */
#define TK_SHARED __attribute__((section(TK_SHARED_INPUT_SECTION), aligned(4), used))

/* A barrier among any set of the board's cores, ARM and VX: a word per
 * core (by the index of its exchange block) that counts the barriers it
 * has reached. A core raises its own word and waits until every member's
 * word has caught up, so no core needs an atomic read-modify-write (a VX
 * core has none) and a core that comes round again early never spoils a
 * round of the others. It must start all zero (the cleared shared region)
 * and every member must pass every round. */
typedef struct tk_barrier {
  volatile uint32_t reached[32];
} tk_barrier_t;

/* Waits until every core of `members` (TK_CORE_BIT, TK_CORES_...) has come
 * to this barrier as often as this one; the calling core must be a member
 * (else it aborts). What a member wrote before it came is seen by every
 * member after it returns. */
void tk_barrier_wait(tk_barrier_t* barrier, uint32_t members);

/* Orders this core's memory accesses: those before it are seen by the other
 * cores before those after it. */
static inline void tk_fence(void) { __asm__ volatile("dmb" ::: "memory"); }

/* Producer and consumer. tk_flag_set publishes `value` after everything the
 * core wrote before (a release), and wakes the waiting ARM cores;
 * tk_flag_wait sleeps until the flag holds `value`, after which whatever the
 * producer wrote before setting it is seen (an acquire). */
static inline void tk_flag_set(volatile uint32_t* flag, uint32_t value) {
  tk_fence();
  *flag = value;
  tk_send_event();
}

static inline void tk_flag_wait(volatile uint32_t* flag, uint32_t value) {
  while (*flag != value) tk_wait_event();
  tk_fence();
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
