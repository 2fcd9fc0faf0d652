/* The shared data of the histogram job: what the central core, the four
 * clusters' ARM cores and VX core 0 of each cluster hand each other in the
 * shared region. vx.s names the same words with labels of its .tk_shared
 * section: the offsets below are pinned for it. */
#ifndef HISTOGRAM_JOB_H
#define HISTOGRAM_JOB_H

#include <stddef.h>
#include <stdint.h>

#include "tk40912/board.h"

/* Workers 0..3 are the ARM cores of clusters 0..3, workers 4..7 VX core 0
 * of clusters 0..3. */
#define JOB_WORKERS 8
#define JOB_MEMBERS (TK_CORES_CENTRAL | TK_CORES_CLUSTER_ARM | TK_CORES_VX(0))

/* Word offsets of the fields, as vx.s lays them out. */
#define JOB_LENGTH_WORD 32
#define JOB_BOUNDS_WORD 33
#define JOB_DONE_WORD 42
#define JOB_COUNTS_WORD 50
#define JOB_DATA_WORD (JOB_COUNTS_WORD + JOB_WORKERS * 256)
#define JOB_DATA_BYTES (TK_SHARED_REGION_LENGTH - 4 * JOB_DATA_WORD)

struct job {
  tk_barrier_t start;                /* every core meets here once the input is in */
  uint32_t length;                   /* bytes of input */
  uint32_t bounds[JOB_WORKERS + 1];  /* worker w counts the bytes [bounds[w], bounds[w + 1]) */
  volatile uint32_t done[JOB_WORKERS];        /* worker w's flag: 1 once its counts are complete */
  uint32_t counts[JOB_WORKERS][256]; /* worker w's histogram */
  uint8_t data[JOB_DATA_BYTES];      /* the input */
};

_Static_assert(offsetof(struct job, length) == 4 * JOB_LENGTH_WORD, "vx.s: length");
_Static_assert(offsetof(struct job, bounds) == 4 * JOB_BOUNDS_WORD, "vx.s: bounds");
_Static_assert(offsetof(struct job, done) == 4 * JOB_DONE_WORD, "vx.s: done");
_Static_assert(offsetof(struct job, counts) == 4 * JOB_COUNTS_WORD, "vx.s: counts");
_Static_assert(offsetof(struct job, data) == 4 * JOB_DATA_WORD, "vx.s: data");
_Static_assert(sizeof(struct job) == TK_SHARED_REGION_LENGTH, "the job fills the shared region");

/* In the shared region (job.c), at the same address in every program. */
extern struct job job;

#endif /* HISTOGRAM_JOB_H */
