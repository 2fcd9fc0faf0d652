/* clock(), times(), clock_gettime(), gettimeofday() and time() against the
 * generic timer they count from, checked
 * on the board itself: the program spins for a few clock ticks of the
 * timer's count and returns 0, or the number of the first check that failed
 * (the host test names them). */
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/time.h>
#include <sys/times.h>
#include <time.h>

/* The start code's count (the SDK's crt0.S). */
extern uint64_t __tk_start_count;

enum {
  FREQUENCY = 1,        /* CNTFRQ is not the board's 100 MHz */
  START_COUNT = 2,      /* the start code took no count before main */
  FIRST_CLOCK = 3,      /* clock() is not the time since the start */
  BACKWARDS = 4,        /* clock() went back while spinning */
  NOT_ADVANCED = 5,     /* clock() did not advance over the spin */
  RATE = 6,             /* clock()'s advance does not match the count's */
  TIMES_FAILED = 7,     /* times() returned -1 */
  TIMES_FIELDS = 8,     /* times() did not fill its fields as documented */
  TIMES_VS_CLOCK = 9,   /* times() is not between two clock() calls */
  MICROSECONDS = 10,    /* CLOCKS_PER_SEC is not 1000000 */
  MONOTONIC = 11,       /* clock_gettime(CLOCK_MONOTONIC) is not the count */
  REALTIME = 12,        /* clock_gettime(CLOCK_REALTIME) is not the time since the start */
  WALL = 13,            /* gettimeofday() is not the time since the start */
  SECONDS = 14,         /* time() is not the seconds since the start */
  BAD_CLOCK = 15,       /* an unknown clock did not fail with EINVAL */
};

/* The count as nanoseconds, at 100 MHz. */
static uint64_t nanoseconds(uint64_t counts) { return counts * 10u; }
static uint64_t ns_of(const struct timespec* t) { return (uint64_t)t->tv_sec * 1000000000u + (uint64_t)t->tv_nsec; }

static uint32_t frequency(void) {
  uint32_t value;
  __asm__ volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(value));
  return value;
}

static uint64_t count(void) {
  uint64_t value;
  __asm__ volatile("isb\n\tmrrc p15, 0, %Q0, %R0, c14" : "=r"(value)::"memory");
  return value;
}

int main(void) {
  if (frequency() != 100000000u) return FREQUENCY;
  const uint64_t per_tick = frequency() / CLOCKS_PER_SEC; /* counts per clock tick */

  /* clock() is the time since the start code's count, in whole ticks. */
  const uint64_t before_first = count();
  const uint64_t start = __tk_start_count;
  if (start == 0 || start > before_first) return START_COUNT;
  const clock_t first = clock();
  const uint64_t after_first = count();
  if (first < (before_first - start) / per_tick || first > (after_first - start) / per_tick) return FIRST_CLOCK;

  /* Spin for five ticks of the count; clock() never goes back. */
  clock_t last = first;
  while (count() - after_first < 5 * per_tick) {
    const clock_t now = clock();
    if (now < last) return BACKWARDS;
    last = now;
  }
  const uint64_t before_second = count();
  const clock_t second = clock();
  const uint64_t after_second = count();
  if (second <= first) return NOT_ADVANCED;
  /* Each reading is the count rounded down to a tick, so the ticks between
   * them times the counts per tick is the count between them within one
   * tick either way. */
  const uint64_t advance = (uint64_t)(second - first) * per_tick;
  if (advance + per_tick <= before_second - after_first || advance >= after_second - before_first + per_tick) {
    return RATE;
  }

  /* times() counts the same way: user time and the elapsed count. */
  struct tms buffer;
  memset(&buffer, 0xA5, sizeof buffer);
  const clock_t before_times = clock();
  const clock_t elapsed = times(&buffer);
  const clock_t after_times = clock();
  if (elapsed == (clock_t)-1) return TIMES_FAILED;
  if (buffer.tms_utime != elapsed || buffer.tms_stime != 0 || buffer.tms_cutime != 0 || buffer.tms_cstime != 0) {
    return TIMES_FIELDS;
  }
  if (elapsed < before_times || elapsed > after_times) return TIMES_VS_CLOCK;

  if (CLOCKS_PER_SEC != 1000000) return MICROSECONDS;

  /* The monotonic clock is the count itself; the real-time clock, the
   * wall clock and time() count from the program's start. */
  struct timespec clock_time;
  uint64_t before = count();
  if (clock_gettime(CLOCK_MONOTONIC, &clock_time) != 0) return MONOTONIC;
  uint64_t after = count();
  if (ns_of(&clock_time) < nanoseconds(before) || ns_of(&clock_time) > nanoseconds(after)) return MONOTONIC;
  before = count();
  if (clock_gettime(CLOCK_REALTIME, &clock_time) != 0) return REALTIME;
  after = count();
  if (ns_of(&clock_time) < nanoseconds(before - start) || ns_of(&clock_time) > nanoseconds(after - start)) {
    return REALTIME;
  }
  struct timeval wall;
  before = count();
  if (gettimeofday(&wall, NULL) != 0) return WALL;
  after = count();
  const uint64_t wall_us = (uint64_t)wall.tv_sec * 1000000u + (uint64_t)wall.tv_usec;
  if (wall_us < nanoseconds(before - start) / 1000 || wall_us > nanoseconds(after - start) / 1000) return WALL;
  time_t seconds = -1;
  before = count();
  const time_t returned = time(&seconds);
  after = count();
  if (returned != seconds || (uint64_t)returned < (before - start) / frequency() ||
      (uint64_t)returned > (after - start) / frequency()) {
    return SECONDS;
  }
  errno = 0;
  if (clock_gettime((clockid_t)99, &clock_time) != -1 || errno != EINVAL) return BAD_CLOCK;
  return 0;
}
