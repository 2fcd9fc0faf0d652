/* A cluster ARM core's part of the histogram job: waits for the input,
 * counts the bytes of its slice (worker number = its cluster) and raises
 * its done flag. Returns the number of bytes it counted. */
#include "job.h"

int main(void) {
  const int w = tk_cluster();
  tk_barrier_wait(&job.start, JOB_MEMBERS);

  uint32_t counts[256] = {0};
  const uint32_t end = job.bounds[w + 1];
  for (uint32_t at = job.bounds[w]; at < end; ++at) ++counts[job.data[at]];
  for (unsigned value = 0; value < 256; ++value) job.counts[w][value] = counts[value];

  /* The counts before the flag: the central core reads them once it sees it. */
  tk_flag_set(&job.done[w], 1);
  return (int)(end - job.bounds[w]);
}
