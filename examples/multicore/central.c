/* The central core's part of the histogram job: reads the input file into
 * the shared region, splits it among the eight workers, lets them go, then
 * adds up their histograms as each one finishes and writes the output file:
 *
 *   bytes N
 *   0xHH COUNT      one line per byte value that occurs, in order
 *
 * Usage (its arguments): central.abs INPUT OUTPUT. It returns 0, or 1 when
 * a file cannot be read or written (the workers are let go all the same, with
 * nothing to count, so no core is left waiting). */
#include <stdio.h>

#include "job.h"

/* The input into job.data; returns its length, or -1 (with a message). */
static long read_input(const char* path) {
  FILE* in = fopen(path, "rb");
  if (in == NULL) {
    perror(path);
    return -1;
  }
  const size_t length = fread(job.data, 1, sizeof job.data, in);
  const int more = fgetc(in) != EOF;
  fclose(in);
  if (more) {
    fprintf(stderr, "%s: more than %u bytes\n", path, (unsigned)sizeof job.data);
    return -1;
  }
  return (long)length;
}

static int write_output(const char* path, uint32_t length, const uint32_t total[256]) {
  FILE* out = fopen(path, "w");
  if (out == NULL) {
    perror(path);
    return 1;
  }
  fprintf(out, "bytes %lu\n", (unsigned long)length);
  for (unsigned value = 0; value < 256; ++value) {
    if (total[value] != 0) fprintf(out, "0x%02X %lu\n", value, (unsigned long)total[value]);
  }
  return fclose(out) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  long length = -1;
  if (argc < 3) {
    fprintf(stderr, "usage: central INPUT OUTPUT\n");
  } else {
    length = read_input(argv[1]);
  }
  const uint32_t bytes = length < 0 ? 0 : (uint32_t)length;
  job.length = bytes;
  for (unsigned w = 0; w <= JOB_WORKERS; ++w) job.bounds[w] = (uint32_t)((uint64_t)bytes * w / JOB_WORKERS);

  /* The input and the bounds are seen by every worker once they pass. */
  tk_barrier_wait(&job.start, JOB_MEMBERS);

  uint32_t total[256] = {0};
  for (unsigned w = 0; w < JOB_WORKERS; ++w) {
    tk_flag_wait(&job.done[w], 1);
    for (unsigned value = 0; value < 256; ++value) total[value] += job.counts[w][value];
  }
  if (length < 0) return 1;
  return write_output(argv[2], bytes, total);
}
