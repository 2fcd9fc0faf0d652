/* The job's shared data, defined once and linked into every ARM program of
 * the job, so that it lies at the same address in each. */
#include "job.h"

TK_SHARED struct job job;
