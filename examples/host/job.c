/* A job of five cores built against the installed libtk40912load and
 * libtk40912io, as tk40912launch runs one: the four cluster ARM cores run
 * WORKER.abs and the central core CENTRAL.abs. One reset, the workers loaded
 * first and the central core last, a host I/O service per core; then the
 * result and the output of each core, in the order of the cores.
 *
 *   job CENTRAL.abs WORKER.abs [TIMEOUT_MS]
 *
 * Exit status: 0 when every core finished, 1 otherwise. */
#define _POSIX_C_SOURCE 200809L
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <tk40912io.h>
#include <tk40912load.h>

enum { CORES = 5, CENTRAL = 4 };

struct Core {
  const char* program;
  CoreAddr where;
  AccessDesc* access;
  IO_Service* service;
  FILE* console; /* what the program prints, read back at the end */
  int finished;
  uint32_t result;
};

static int Check(const char* call, int32_t code) {
  if (code != PL_OK) fprintf(stderr, "job: %s failed with code %" PRId32 "\n", call, code);
  return code == PL_OK;
}

static double Seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Loads (which starts) the core's program and starts serving it. */
static int Start(BoardDesc* board, struct Core* core) {
  core->console = tmpfile();
  if (core->console == NULL) {
    perror("job: tmpfile");
    return 0;
  }
  if (!Check("PL_GetAccess", PL_GetAccess(board, &core->where, &core->access)) ||
      !Check("PL_LoadProgramFile", PL_LoadProgramFile(core->access, core->program))) {
    return 0;
  }
  IO_Options options = {0};
  options.input = IO_NONE;
  options.console = fileno(core->console);
  const int32_t started = IO_StartService(core->access, core->program, &options, &core->service);
  /* A program that asks the host nothing needs no service. */
  if (started != IO_OK && started != IO_NO_EXCHANGE) {
    fprintf(stderr, "job: %s\n", IO_LastError());
    return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  char* end = NULL;
  const long timeout_ms = argc == 4 ? strtol(argv[3], &end, 10) : 20000;
  if ((argc != 3 && argc != 4) || (argc == 4 && (*end != '\0' || timeout_ms <= 0))) {
    fprintf(stderr, "usage: job CENTRAL.abs WORKER.abs [TIMEOUT_MS]\n");
    return 1;
  }
  struct Core cores[CORES] = {{0}};
  for (int i = 0; i < CORES; ++i) {
    cores[i].program = i == CENTRAL ? argv[1] : argv[2];
    cores[i].where.cluster = i == CENTRAL ? -1 : i;
    cores[i].where.core = -1;
  }
  BoardDesc* board = NULL;
  if (!Check("PL_GetBoardDesc", PL_GetBoardDesc(0, &board))) return 1;
  int started = Check("PL_ResetBoard", PL_ResetBoard(board)) && Check("PL_LoadInitCode", PL_LoadInitCode(board));
  /* The workers first: the central core may hand them work at once. */
  for (int i = 0; started && i < CORES; ++i) started = Start(board, &cores[i]);
  const double deadline = Seconds() + (double)timeout_ms / 1000.0;
  const struct timespec pause = {0, 2000000}; /* 2 ms */
  for (int running = started; running && Seconds() < deadline;) {
    running = 0;
    for (int i = 0; i < CORES; ++i) {
      uint32_t status = 0;
      if (cores[i].finished || !Check("PL_GetStatus", PL_GetStatus(cores[i].access, &status))) continue;
      if (status & 2) {
        cores[i].finished = Check("PL_GetResult", PL_GetResult(cores[i].access, &cores[i].result));
      } else {
        running = 1;
      }
    }
    if (running) nanosleep(&pause, NULL);
  }
  int status = started ? 0 : 1;
  for (int i = 0; i < CORES; ++i) {
    struct Core* core = &cores[i];
    if (core->service != NULL && IO_StopService(core->service) != IO_OK) fprintf(stderr, "job: %s\n", IO_LastError());
    if (core->finished) {
      printf("core %d.%d finished: result %" PRIu32 "\n", core->where.cluster, core->where.core, core->result);
    } else {
      printf("core %d.%d did not finish\n", core->where.cluster, core->where.core);
      status = 1;
    }
    if (core->console != NULL) {
      char chunk[4096];
      size_t n;
      rewind(core->console);
      while ((n = fread(chunk, 1, sizeof chunk, core->console)) > 0) fwrite(chunk, 1, n, stdout);
      fclose(core->console);
    }
    if (core->access != NULL) Check("PL_CloseAccess", PL_CloseAccess(core->access));
  }
  if (!Check("PL_CloseBoardDesc", PL_CloseBoardDesc(board))) status = 1;
  return status;
}
