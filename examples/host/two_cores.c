/* A program built against the installed libtk40912load and libtk40912io:
 * runs two ARM programs at once, the first on cluster 0's ARM core and the
 * second on cluster 1's, each with a host I/O service of its own, and then
 * prints what each printed, after its result. The first program reads this
 * program's standard input; the second reads none. Both read this
 * program's environment and open files in its working directory.
 *
 *   two_cores FIRST.abs SECOND.abs [TIMEOUT_MS]
 *
 * Exit status: 0 when both finished, 1 otherwise. */
#define _POSIX_C_SOURCE 200809L
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <tk40912io.h>
#include <tk40912load.h>

enum { CORES = 2 };

struct Run {
  const char* program;
  CoreAddr where;
  AccessDesc* access;
  IO_Service* service;
  FILE* console; /* what the program prints, read back at the end */
  int finished;
  uint32_t result;
};

static int Check(const char* call, int32_t code) {
  if (code != PL_OK) fprintf(stderr, "two_cores: %s failed with code %" PRId32 "\n", call, code);
  return code == PL_OK;
}

static double Seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Loads the program and starts serving it; 1 on success. */
static int Start(BoardDesc* board, struct Run* run, int input) {
  run->console = tmpfile();
  if (run->console == NULL) {
    perror("two_cores: tmpfile");
    return 0;
  }
  if (!Check("PL_GetAccess", PL_GetAccess(board, &run->where, &run->access)) ||
      !Check("PL_LoadProgramFile", PL_LoadProgramFile(run->access, run->program))) {
    return 0;
  }
  IO_Options options = {0}; /* zero fields: the defaults */
  options.input = input;
  options.console = fileno(run->console);
  if (IO_StartService(run->access, run->program, &options, &run->service) != IO_OK) {
    fprintf(stderr, "two_cores: %s\n", IO_LastError());
    return 0;
  }
  return 1;
}

/* Waits until every program has finished or the time is up. */
static void Wait(struct Run* runs, long timeout_ms) {
  const double deadline = Seconds() + (double)timeout_ms / 1000.0;
  const struct timespec pause = {0, 1000000}; /* 1 ms */
  for (;;) {
    int running = 0;
    for (int i = 0; i < CORES; ++i) {
      uint32_t status = 0;
      if (runs[i].finished || !Check("PL_GetStatus", PL_GetStatus(runs[i].access, &status))) continue;
      if (status & 2) {
        runs[i].finished = Check("PL_GetResult", PL_GetResult(runs[i].access, &runs[i].result));
      } else {
        running = 1;
      }
    }
    if (!running || Seconds() >= deadline) return;
    nanosleep(&pause, NULL);
  }
}

/* Stops the service and prints the program's result and output. */
static void Report(struct Run* run) {
  if (run->service != NULL && IO_StopService(run->service) != IO_OK) {
    fprintf(stderr, "two_cores: %s\n", IO_LastError());
  }
  if (run->finished) {
    printf("core %d.%d finished: result %" PRIu32 "\n", run->where.cluster, run->where.core, run->result);
  } else {
    printf("core %d.%d did not finish\n", run->where.cluster, run->where.core);
  }
  if (run->console != NULL) {
    char chunk[4096];
    size_t n;
    rewind(run->console);
    while ((n = fread(chunk, 1, sizeof chunk, run->console)) > 0) fwrite(chunk, 1, n, stdout);
    fclose(run->console);
  }
  if (run->access != NULL) Check("PL_CloseAccess", PL_CloseAccess(run->access));
}

int main(int argc, char** argv) {
  char* end = NULL;
  const long timeout_ms = argc == 4 ? strtol(argv[3], &end, 10) : 20000;
  if ((argc != 3 && argc != 4) || (argc == 4 && (*end != '\0' || timeout_ms <= 0))) {
    fprintf(stderr, "usage: two_cores FIRST.abs SECOND.abs [TIMEOUT_MS]\n");
    return 1;
  }
  struct Run runs[CORES] = {{.program = argv[1], .where = {.core = -1, .cluster = 0}},
                            {.program = argv[2], .where = {.core = -1, .cluster = 1}}};
  BoardDesc* board = NULL;
  if (!Check("PL_GetBoardDesc", PL_GetBoardDesc(0, &board))) return 1;
  /* A reset stops every core and clears the status words; a program loads
   * only onto a core whose status is 0. */
  int started = Check("PL_ResetBoard", PL_ResetBoard(board)) && Check("PL_LoadInitCode", PL_LoadInitCode(board));
  for (int i = 0; started && i < CORES; ++i) started = Start(board, &runs[i], i == 0 ? 0 : IO_NONE);
  if (started) Wait(runs, timeout_ms);
  int status = started ? 0 : 1;
  for (int i = 0; i < CORES; ++i) {
    if (!runs[i].finished) status = 1;
    Report(&runs[i]);
  }
  if (!Check("PL_CloseBoardDesc", PL_CloseBoardDesc(board))) status = 1;
  return status;
}
