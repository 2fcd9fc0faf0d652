/* A program built against an installed libtk40912load and the board map of
 * the board SDK: loads a program file into one core of board 0, waits for
 * it, and when it stops on a fault instead of finishing, prints the cause,
 * the pc and the address from the core's fault record.
 *   fault_report PROGRAM [CLUSTER [CORE [TIMEOUT_MS]]]   (defaults -1 -1 10000)
 * Exits 0 when the program finished, 2 when it faulted, 1 on any other error
 * (a failed call, or no end within the time-out). */
#define _POSIX_C_SOURCE 200809L
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <tk40912/board_map.h>
#include <tk40912load.h>

/* Look at the fault record at every this many polls of the status: a fault
 * is told at once, and the link carries little more than the status reads. */
#define FAULT_POLLS 10

/* The record's words, counted from its tag. */
enum {
  CAUSE = (TK_XB_FAULT_CAUSE - TK_XB_FAULT_TAG) / 4,
  PC = (TK_XB_FAULT_PC - TK_XB_FAULT_TAG) / 4,
  ADDRESS = (TK_XB_FAULT_ADDRESS - TK_XB_FAULT_TAG) / 4,
  CHECK = (TK_XB_FAULT_CHECK - TK_XB_FAULT_TAG) / 4
};

static int Check(const char* call, int32_t code) {
  if (code != PL_OK) fprintf(stderr, "fault_report: %s failed with code %" PRId32 "\n", call, code);
  return code == PL_OK;
}

static int Number(const char* text, long low, long high, long* value) {
  char* end = NULL;
  *value = strtol(text, &end, 0);
  return end != text && *end == '\0' && *value >= low && *value <= high;
}

static double Seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Reads the core's fault record; 1 when there is one. Only the tag and a
 * matching check word make the words a record: a board that writes none
 * leaves anything there. */
static int ReadFault(AccessDesc* access, const CoreAddr* core, uint32_t words[TK_XB_FAULT_WORDS]) {
  uint32_t address = tk_exchange_block_address(core->cluster, core->core) + TK_XB_FAULT_TAG;
  if (core->core >= 0) address /= 4; /* a VX core's descriptor counts words */
  if (PL_ReadMemBlock(access, words, address, TK_XB_FAULT_WORDS) != PL_OK) return 0;
  return words[0] == TK_FAULT_TAG && words[CHECK] == tk_fault_check(words[CAUSE], words[PC], words[ADDRESS]);
}

/* Waits for the program on the core; the exit status. */
static int Wait(AccessDesc* access, const CoreAddr* core, long timeout_ms) {
  const double deadline = Seconds() + (double)timeout_ms / 1000.0;
  const struct timespec pause = {0, 1000000}; /* 1 ms */
  uint32_t words[TK_XB_FAULT_WORDS];
  for (unsigned poll = 0;; ++poll) {
    uint32_t status = 0, result = 0;
    if (!Check("PL_GetStatus", PL_GetStatus(access, &status))) return 1;
    if (status & 2) { /* finished: the result is valid */
      if (!Check("PL_GetResult", PL_GetResult(access, &result))) return 1;
      printf("core %d.%d finished: result %" PRIu32 " = 0x%08" PRIX32 "\n", core->cluster, core->core, result,
             result);
      return 0;
    }
    const int late = Seconds() >= deadline;
    /* Also before giving up, so that a fault is never told as a time-out. */
    if ((poll % FAULT_POLLS == 0 || late) && ReadFault(access, core, words)) {
      /* Addresses count bytes on an ARM core, words on a VX core. */
      printf("core %d.%d stopped: %s (cause %" PRIu32 ") at pc 0x%08" PRIX32 ", address 0x%08" PRIX32 " (%s)\n",
             core->cluster, core->core, tk_fault_cause_text(words[CAUSE]), words[CAUSE], words[PC], words[ADDRESS],
             core->core >= 0 ? "words" : "bytes");
      return 2;
    }
    if (late) {
      fprintf(stderr, "fault_report: core %d.%d did not finish within %ld ms\n", core->cluster, core->core,
              timeout_ms);
      return 1;
    }
    nanosleep(&pause, NULL);
  }
}

int main(int argc, char** argv) {
  long cluster = -1, core = -1, timeout_ms = 10000;
  if (argc < 2 || argc > 5 || (argc > 2 && !Number(argv[2], -1, TK_CLUSTERS - 1, &cluster)) ||
      (argc > 3 && !Number(argv[3], -1, TK_VX_CORES_PER_CLUSTER - 1, &core)) ||
      (argc > 4 && !Number(argv[4], 1, 1000000000, &timeout_ms))) {
    fprintf(stderr, "usage: fault_report PROGRAM [CLUSTER [CORE [TIMEOUT_MS]]]\n");
    return 1;
  }
  const CoreAddr where = {.core = (int32_t)core, .cluster = (int32_t)cluster};
  BoardDesc* board = NULL;
  AccessDesc* access = NULL;
  if (!Check("PL_GetBoardDesc", PL_GetBoardDesc(0, &board))) return 1;
  /* A reset stops every core and clears the status words; a program loads
   * only onto a core whose status is 0. */
  int status = 1;
  if (Check("PL_ResetBoard", PL_ResetBoard(board)) && Check("PL_LoadInitCode", PL_LoadInitCode(board)) &&
      Check("PL_GetAccess", PL_GetAccess(board, &where, &access)) &&
      Check("PL_LoadProgramFile", PL_LoadProgramFile(access, argv[1]))) {
    status = Wait(access, &where, timeout_ms);
  }
  if (access != NULL && !Check("PL_CloseAccess", PL_CloseAccess(access))) status = 1;
  if (!Check("PL_CloseBoardDesc", PL_CloseBoardDesc(board))) status = 1;
  return status;
}
