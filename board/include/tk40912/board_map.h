/* The board's map as every side sees it: the bus address spaces, the
 * exchange blocks of the 21 cores and the words in them, the start and reset
 * registers and the start stubs the loader writes. The host library, the
 * loader, the simulated board and the board programs all take these facts
 * from here; nothing else declares them.
 *
 * Plain C with only address arithmetic, so that board programs, host C++ and
 * the simulator include it alike. */
#ifndef TK40912_BOARD_MAP_H
#define TK40912_BOARD_MAP_H

#include <stdint.h>

#include "tk40912/shared_region.h"
#include "tk40912/vx_isa.h"

/* ---- Processors ---------------------------------------------------------
 * A core is named by (cluster, core): cluster -1 is the central part, 0..3 a
 * cluster; core -1 is the ARM core, 0..3 a VX core of the cluster. */
#define TK_CLUSTERS 4
#define TK_VX_CORES_PER_CLUSTER 4
#define TK_CORE_COUNT (1 + TK_CLUSTERS * (1 + TK_VX_CORES_PER_CLUSTER))

/* ---- Bus address spaces -------------------------------------------------
 * The central space and one space per cluster, each 512 MiB, laid out as
 * [low memory][register window][upper memory]. */
#define TK_CENTRAL_SPACE 0x60000000u
#define TK_CLUSTER_SPACE0 0x80000000u
#define TK_SPACE_LENGTH 0x20000000u /* also the distance between cluster spaces */
#define TK_REGISTER_WINDOW 0x80000u /* offset and length of a space's register window */
#define TK_UPPER_MEMORY 0x100000u   /* offset of a space's upper memory */
#define TK_CENTRAL_LOW_MEMORY 0x80000u
#define TK_CLUSTER_ARM_MEMORY 0x40000u /* a cluster ARM core's local memory */
/* The central low memory above this offset holds the exchange blocks. */
#define TK_CENTRAL_EXCHANGE_AREA 0x60000u
/* A cluster's upper memory below this offset is split at it; a block may
 * not straddle it. */
#define TK_CLUSTER_SHARED_MEMORY 0x300000u
/* A VX core's local memory: the k-th 512 KiB of its cluster's upper memory,
 * at local address 0. From this local address on, a VX core reaches its
 * cluster's memory at the same offsets. */
#define TK_VX_LOCAL_MEMORY 0x80000u
#define TK_VX_CLUSTER_MEMORY 0x340000u
/* The first bytes of every core's local memory hold its start stub. */
#define TK_START_STUB_AREA 0x800u

/* ---- A program's arguments ----------------------------------------------
 * tk40912run writes the words after `--` on its command line into the start
 * stub area of an ARM core's local memory before it loads the program; the
 * start code hands them to main(argc, argv) and clears the block, so that a
 * later program never takes them for its own. Words: magic, argc, the bytes
 * of the strings, check word, then the strings, each ended by a zero byte,
 * packed four to a word (little-endian). Without a block (or with a check
 * word that does not match) main gets argc 0. */
#define TK_ARGUMENTS_AREA 0x100u    /* local address, below the stub area's end */
#define TK_ARGUMENTS_LENGTH 0x700u  /* bytes, header included */
#define TK_ARGUMENTS_HEADER_WORDS 4u
#define TK_ARGUMENTS_MAGIC 0x53475241u /* "ARGS" in memory */
#define TK_ARGUMENTS_MAX_BYTES (TK_ARGUMENTS_LENGTH - 4u * TK_ARGUMENTS_HEADER_WORDS)

static inline uint32_t tk_arguments_check(uint32_t argc, uint32_t bytes, uint32_t byte_sum) {
  return ~(TK_ARGUMENTS_MAGIC ^ (argc * 0x9E3779B1u) ^ (bytes * 0x85EBCA77u) ^ (byte_sum * 0xC2B2AE3Du));
}

static inline uint32_t tk_cluster_space(int cluster) {
  return TK_CLUSTER_SPACE0 + TK_SPACE_LENGTH * (uint32_t)cluster;
}

/* Bus address of VX core `core`'s local memory in cluster `cluster`. */
static inline uint32_t tk_vx_local_memory(int cluster, int core) {
  return tk_cluster_space(cluster) + TK_UPPER_MEMORY + TK_VX_LOCAL_MEMORY * (uint32_t)core;
}

/* ---- Exchange blocks ----------------------------------------------------
 * Every core owns a block of 32 words in the central memory: the central
 * core's, then per cluster one for its ARM core followed by one per VX core. */
#define TK_EXCHANGE_CENTRAL 0x60060000u
#define TK_EXCHANGE_CLUSTER0 0x60060080u
#define TK_EXCHANGE_CLUSTER_STRIDE 640u
#define TK_EXCHANGE_BLOCK_SIZE 128u

/* Byte offsets of the words of a block. */
#define TK_XB_STATUS 0x00u           /* 1 while running; bit 1 = finished */
#define TK_XB_RESULT 0x04u           /* the return value, valid once finished */
#define TK_XB_START_COMMAND 0x10u    /* central block only */
#define TK_XB_START_ADDRESS 0x14u    /* central block only */
#define TK_XB_BOARD_SYNC_FLAG 0x20u  /* 1 = the board's barrier words are ready */
#define TK_XB_BOARD_SYNC_WORDS 0x24u /* three words offered by the board */
#define TK_XB_HOST_SYNC_FLAG 0x30u   /* 1 = the host's barrier words are ready */
#define TK_XB_HOST_SYNC_WORDS 0x34u  /* three words offered by the host */
#define TK_XB_SYNC_WORD_COUNT 3u
#define TK_XB_FIRMWARE_VERSION 0x40u /* central block only: major, then minor */
#define TK_XB_SERIAL_NUMBER 0x48u    /* central block only */

#define TK_STATUS_LOADED 1u
#define TK_STATUS_FINISHED 2u /* bit 1 of status */

/* ---- The fault record (an extension of the simulated board) -------------
 * When a core stops on a fault, the simulated board's monitor writes a
 * record of it into words of the core's block that the layout leaves
 * reserved: the cause (TK_FAULT_...), the pc of the faulting instruction and
 * the address the fault concerns (the pc for an instruction fault), in the
 * core's own units (bytes for an ARM core, words for a VX core), then the
 * check word and, last, the tag. A record counts only with the tag and a
 * check word that matches the other three words, so a board whose firmware
 * writes no record (and leaves anything in these words) is never misread.
 * The tag is cleared when a program starts on the core, by a board reset and
 * by the init code's start, as the status words are. */
#define TK_XB_FAULT_TAG 0x60u     /* TK_FAULT_TAG once a record is there */
#define TK_XB_FAULT_CAUSE 0x64u   /* TK_FAULT_... */
#define TK_XB_FAULT_PC 0x68u      /* the faulting instruction */
#define TK_XB_FAULT_ADDRESS 0x6Cu /* the address concerned */
#define TK_XB_FAULT_CHECK 0x70u   /* tk_fault_check() of the three words */
#define TK_XB_FAULT_WORDS 5u      /* from TK_XB_FAULT_TAG */
#define TK_FAULT_TAG 0x544B4654u  /* "TFKT" in memory */

/* The check word of a record: the tag, the three words and a constant mixed
 * so that no single word's value decides it. */
static inline uint32_t tk_fault_check(uint32_t cause, uint32_t pc, uint32_t address) {
  uint32_t check = 0x9E3779B9u ^ TK_FAULT_TAG;
  check = (check ^ cause) * 0x01000193u;
  check = (check ^ pc) * 0x01000193u;
  check = (check ^ address) * 0x01000193u;
  return check ^ (check >> 15);
}

/* The causes. Their texts are what the board host and the loader print. */
#define TK_FAULT_OTHER 0u               /* a cause without a number of its own */
#define TK_FAULT_READ_UNMAPPED 1u       /* ARM: a load outside the core's map */
#define TK_FAULT_WRITE_UNMAPPED 2u      /* ARM: a store outside the core's map */
#define TK_FAULT_FETCH_UNMAPPED 3u      /* ARM: code outside the core's map */
#define TK_FAULT_FETCH_REGISTERS 4u     /* code in a register window */
#define TK_FAULT_UNDEFINED 5u           /* an undefined instruction */
#define TK_FAULT_SUPERVISOR_CALL 6u     /* ARM: svc */
#define TK_FAULT_BREAKPOINT 7u          /* ARM: bkpt */
#define TK_FAULT_UNALIGNED_EXCLUSIVE 8u /* ARM: ldrex/strex off its alignment */
#define TK_FAULT_VX_PC_RANGE 9u         /* VX: a pc beyond the word addresses */
#define TK_FAULT_VX_FETCH_UNMAPPED 10u  /* VX: code outside the core's map */
#define TK_FAULT_VX_LOAD_UNMAPPED 11u   /* VX: a load outside the core's map */
#define TK_FAULT_VX_STORE_UNMAPPED 12u  /* VX: a store outside the core's map */
#define TK_FAULT_REQUEST_LENGTH 13u     /* a remote call request longer than the ring */
#define TK_FAULT_NULL_READ 14u          /* ARM: a load from the first bytes of the core's map, once main runs */
#define TK_FAULT_NULL_WRITE 15u         /* ARM: a store there */
#define TK_FAULT_STACK_OVERFLOW 16u     /* ARM: an access in the guard band below the stack */
#define TK_FAULT_ABORT 17u              /* abort() or a failed assert; the pc is the call's */
#define TK_FAULT_FETCH_UNWRITTEN 18u    /* ARM: code where memory was never written; address: the caller */
#define TK_FAULT_CAUSES 19u

static inline const char* tk_fault_cause_text(uint32_t cause) {
  switch (cause) {
    case TK_FAULT_READ_UNMAPPED: return "read of an unmapped address";
    case TK_FAULT_WRITE_UNMAPPED: return "write to an unmapped address";
    case TK_FAULT_FETCH_UNMAPPED: return "instruction fetch from an unmapped address";
    case TK_FAULT_FETCH_REGISTERS: return "instruction fetch from a register window";
    case TK_FAULT_UNDEFINED: return "undefined instruction";
    case TK_FAULT_SUPERVISOR_CALL: return "supervisor call, which the board does not serve (exception 2)";
    case TK_FAULT_BREAKPOINT: return "breakpoint instruction, which the board does not serve";
    case TK_FAULT_UNALIGNED_EXCLUSIVE: return "unaligned exclusive access";
    case TK_FAULT_VX_PC_RANGE: return "pc out of range";
    case TK_FAULT_VX_FETCH_UNMAPPED: return "instruction fetch from unmapped address";
    case TK_FAULT_VX_LOAD_UNMAPPED: return "load from unmapped address";
    case TK_FAULT_VX_STORE_UNMAPPED: return "store to unmapped address";
    case TK_FAULT_REQUEST_LENGTH: return "remote call request length out of range";
    case TK_FAULT_NULL_READ: return "NULL pointer read";
    case TK_FAULT_NULL_WRITE: return "NULL pointer write";
    case TK_FAULT_STACK_OVERFLOW: return "stack overflow";
    case TK_FAULT_ABORT: return "abort";
    case TK_FAULT_FETCH_UNWRITTEN: return "instruction fetch from memory never written";
    default: return "fault";
  }
}

/* Whether the record's address is a data address worth telling apart from
 * the pc. */
static inline int tk_fault_names_address(uint32_t cause) {
  return cause == TK_FAULT_READ_UNMAPPED || cause == TK_FAULT_WRITE_UNMAPPED ||
         cause == TK_FAULT_UNALIGNED_EXCLUSIVE || cause == TK_FAULT_VX_LOAD_UNMAPPED ||
         cause == TK_FAULT_VX_STORE_UNMAPPED || cause == TK_FAULT_REQUEST_LENGTH || cause == TK_FAULT_NULL_READ ||
         cause == TK_FAULT_NULL_WRITE || cause == TK_FAULT_STACK_OVERFLOW;
}

/* Whether the record's address is the return address of the call that led
 * to the fault (0: not known). */
static inline int tk_fault_names_caller(uint32_t cause) { return cause == TK_FAULT_FETCH_UNWRITTEN; }

/* ---- Guards of a running ARM program (extensions of the simulated board) --
 * Just before main, the start code writes the lowest address of its stack
 * into TK_XB_STACK_LIMIT of its block. From then on the simulated board stops
 * the program on any access to its first TK_NULL_GUARD_BYTES (a NULL pointer
 * or a member of a NULL struct) and on any access to the TK_STACK_GUARD_BYTES
 * below the stack limit, which the linker scripts keep free of the image. The
 * word is cleared when a program starts and by a reset. A real board has no
 * such guard. */
#define TK_XB_STACK_LIMIT 0x74u
#define TK_NULL_GUARD_BYTES 0x100u
#define TK_STACK_GUARD_BYTES 0x400u

/* abort() executes this undefined instruction (ARM state) with the address of
 * the call that aborted in r0: the simulated board stops the core with cause
 * TK_FAULT_ABORT at that address; a real board takes an undefined
 * instruction exception. */
#define TK_ABORT_INSTRUCTION 0xE7FAB0F7u /* udf #0xAB07 */

/* ---- Which start a program is (an extension of the simulated board) ------
 * The monitor writes a number into TK_XB_RUN_ID when it starts a core, new
 * for every start of the board's life, and a reset clears it: a host whose
 * program runs sees the number change, or drop to 0, when another client
 * resets the board or starts another program there. 0 on a board without
 * the extension. */
#define TK_XB_RUN_ID 0x78u

/* ---- Where a core is (an extension of the simulated board) ---------------
 * A host writes a question into the where register of any cluster's register
 * window (PL_WriteRegister of an ARM core of that cluster, at
 * TK_WHERE_ASK_OFFSET): the core's index in the order of the exchange blocks
 * (tk_exchange_block_at) in bits 31..24, a nonzero token in bits 23..0. The
 * monitor answers in the core's block with the core's pc, what it waits for
 * (TK_WAIT_...) and, where known, the address that wait concerns, then
 * writes the token into TK_XB_WHERE_TOKEN. The pc is in the core's own units
 * (bytes for ARM, words for VX). */
#define TK_WHERE_ASK_OFFSET 0xCA040u
#define TK_WHERE_TOKEN_MASK 0x00FFFFFFu
#define TK_XB_WHERE_TOKEN 0x4Cu
#define TK_XB_WHERE_PC 0x50u
#define TK_XB_WHERE_WAIT 0x54u
#define TK_XB_WHERE_ADDRESS 0x58u

static inline uint32_t tk_where_ask_register(int cluster) { return tk_cluster_space(cluster) + TK_WHERE_ASK_OFFSET; }
static inline uint32_t tk_where_question(unsigned core_index, uint32_t token) {
  return ((uint32_t)core_index << 24) | (token & TK_WHERE_TOKEN_MASK);
}

#define TK_WAIT_NONE 0u       /* running */
#define TK_WAIT_EVENT 1u      /* ARM: wfe */
#define TK_WAIT_BARRIER 2u    /* the host at a barrier */
#define TK_WAIT_HOST_IO 3u    /* a host I/O reply */
#define TK_WAIT_SLEEP 4u      /* a sleep */
#define TK_WAIT_ENDED 5u      /* the program has finished or stopped */
#define TK_WAIT_IDLE 6u       /* no program runs */

/* Bus address of the exchange block of core (cluster, core). */
static inline uint32_t tk_exchange_block_address(int cluster, int core) {
  uint32_t address;
  if (cluster < 0) return TK_EXCHANGE_CENTRAL;
  address = TK_EXCHANGE_CLUSTER0 + TK_EXCHANGE_CLUSTER_STRIDE * (uint32_t)cluster;
  if (core >= 0) address += TK_EXCHANGE_BLOCK_SIZE * (uint32_t)(core + 1);
  return address;
}

/* The index of core (cluster, core) in the order of the blocks (below). */
static inline unsigned tk_exchange_block_index(int cluster, int core) {
  if (cluster < 0) return 0;
  return 1u + (unsigned)cluster * (1u + TK_VX_CORES_PER_CLUSTER) + (unsigned)(core + 1);
}

/* The bit of core (cluster, core) in a set of cores (bit i: the core whose
 * block is the i-th, tk_exchange_block_index), as the SDK's barrier takes
 * its members. A constant expression, for masks in a program's headers. */
#define TK_CORE_BIT(cluster, core) (1u << ((cluster) < 0 ? 0 : 2 + (1 + TK_VX_CORES_PER_CLUSTER) * (cluster) + (core)))
/* Sets of cores: the central core, the four clusters' ARM cores, VX core k
 * of every cluster. */
#define TK_CORES_CENTRAL TK_CORE_BIT(-1, -1)
#define TK_CORES_CLUSTER_ARM (TK_CORE_BIT(0, -1) | TK_CORE_BIT(1, -1) | TK_CORE_BIT(2, -1) | TK_CORE_BIT(3, -1))
#define TK_CORES_VX(k) (TK_CORE_BIT(0, k) | TK_CORE_BIT(1, k) | TK_CORE_BIT(2, k) | TK_CORE_BIT(3, k))

/* The exchange block of the index-th core, counted as the blocks lie: the
 * central core's first, then cluster by cluster. */
static inline uint32_t tk_exchange_block_at(unsigned index) {
  if (index == 0) return TK_EXCHANGE_CENTRAL;
  return TK_EXCHANGE_CLUSTER0 + TK_EXCHANGE_CLUSTER_STRIDE * ((index - 1) / (1 + TK_VX_CORES_PER_CLUSTER)) +
         TK_EXCHANGE_BLOCK_SIZE * ((index - 1) % (1 + TK_VX_CORES_PER_CLUSTER));
}

/* ---- Starting the cores -------------------------------------------------
 * The central core: its start address, then TK_START_CENTRAL_CORE into its
 * start command word. A cluster's ARM core: 1 into its start register, and
 * it runs from local address 0. VX core k: bit k into its cluster's VX start
 * register, and it runs from word 0. The board takes a request by clearing
 * the word. */
#define TK_CENTRAL_START_COMMAND (TK_EXCHANGE_CENTRAL + TK_XB_START_COMMAND)
#define TK_CENTRAL_START_ADDRESS (TK_EXCHANGE_CENTRAL + TK_XB_START_ADDRESS)
#define TK_START_CENTRAL_CORE 3u
#define TK_ARM_START_REGISTER0 0x600C6018u
#define TK_ARM_START_STRIDE 0x1000u
#define TK_VX_START_REGISTER0 0x800CA018u /* in cluster 0's space; the same offset in every cluster's */
#define TK_VX_START_MASK ((1u << TK_VX_CORES_PER_CLUSTER) - 1u)

static inline uint32_t tk_arm_start_register(int cluster) {
  return TK_ARM_START_REGISTER0 + TK_ARM_START_STRIDE * (uint32_t)cluster;
}
static inline uint32_t tk_vx_start_register(int cluster) {
  return TK_VX_START_REGISTER0 + TK_SPACE_LENGTH * (uint32_t)cluster;
}

/* The start stub of a cluster's ARM core, at its local address 0: loads the
 * entry from the third word and branches there with link. */
#define TK_ARM_STUB_LOAD_ENTRY 0xE59F0000u /* ldr r0, [pc, #0]: the word after the next */
#define TK_ARM_STUB_CALL_ENTRY 0xE12FFF30u /* blx r0 */
#define TK_ARM_STUB_WORDS 3u

/* The start stub of a VX core, at word 0: a call of the literal entry in
 * word 1, then a finish with the return value register, in words 2 and 3. */
#define TK_VX_STUB_CALL VX_ENCODE_J(VX_OP_JL, VX_REG_LR, VX_COND_ALWAYS, VX_REG_ZERO, 0)
#define TK_VX_STUB_FINISH VX_ENCODE_R(VX_OP_FIN, VX_REG_RV, 0, 0)
#define TK_VX_STUB_WORDS 4u

/* ---- Reset and init code ------------------------------------------------
 * Offsets of the board function's register region (PCIe) are bus addresses
 * below the central space. */
#define TK_RESET_REGISTER 0x000CA014u
#define TK_RESET_REQUEST 2u
#define TK_READY_WORD 0x00000110u
#define TK_READY_PATTERN 0xA5A5A5A5u
/* Over the debug link: the init code image at 0, started by 1 in its start word. */
#define TK_INIT_CODE_IMAGE 0x00000000u
#define TK_INIT_CODE_START 0x00030000u
#define TK_INIT_CODE_GO 1u

/* ---- Identity of a running ARM core -------------------------------------
 * MPIDR: bit 31 marks the multiprocessor format, bits 15:8 hold cluster + 1
 * (0 for the central core), bits 7:0 core + 1 (0 for an ARM core). */
#define TK_MPIDR_FORMAT 0x80000000u
static inline uint32_t tk_mpidr_of(int cluster, int core) {
  return TK_MPIDR_FORMAT | ((uint32_t)(cluster + 1) << 8) | (uint32_t)(core + 1);
}
static inline int tk_mpidr_cluster(uint32_t mpidr) { return (int)((mpidr >> 8) & 0xFFu) - 1; }
static inline int tk_mpidr_core(uint32_t mpidr) { return (int)(mpidr & 0xFFu) - 1; }

#endif /* TK40912_BOARD_MAP_H */
