/* Time on the board, all from the ARM generic timer, on the board itself:
 * clock() and times() count microseconds since the program's start,
 * clock_gettime() reads the monotonic count, and gettimeofday() and time()
 * count from the program's start too.
 *
 * The physical count (CNTPCT) runs at CNTFRQ ticks a second, 100 MHz on
 * the simulated board; the start code keeps the count it read at the
 * program's start in __tk_start_count. A core runs one program and nothing
 * else, so the program's processor time is the time since its start, waits
 * included. The board has no calendar clock and the host hands over no date
 * (the remote-call protocol has no service for one): the wall clock reads
 * 1970-01-01 00:00:00 when the program starts. */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/times.h>
#include <time.h>

/* Written by the start code (crt0.S) before the constructors. */
extern uint64_t __tk_start_count;

static uint32_t counter_frequency(void) {
  uint32_t frequency;
  __asm__ volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(frequency));
  return frequency;
}

static uint64_t counter_now(void) {
  uint64_t count;
  /* The isb keeps the read from being taken ahead of the code before it. */
  __asm__ volatile("isb\n\tmrrc p15, 0, %Q0, %R0, c14" : "=r"(count)::"memory");
  return count;
}

/* `count` ticks of the timer in clock ticks, rounded down. Whole seconds and
 * the rest apart, so that no product overflows: the rest times
 * CLOCKS_PER_SEC stays below 2^32 * CLOCKS_PER_SEC. */
static uint64_t clock_ticks(uint64_t count, uint32_t frequency) {
  return count / frequency * CLOCKS_PER_SEC + count % frequency * CLOCKS_PER_SEC / frequency;
}

clock_t _times(struct tms* buffer) {
  const uint32_t frequency = counter_frequency();
  if (frequency == 0) { /* firmware that never set the frequency */
    errno = ENOSYS;
    return (clock_t)-1;
  }
  const clock_t ticks = (clock_t)clock_ticks(counter_now() - __tk_start_count, frequency);
  if (buffer != NULL) {
    buffer->tms_utime = ticks;
    buffer->tms_stime = 0;
    buffer->tms_cutime = 0;
    buffer->tms_cstime = 0;
  }
  return ticks;
}

/* The count since the start as seconds and nanoseconds. */
static int since(uint64_t count, struct timespec* time) {
  const uint32_t frequency = counter_frequency();
  if (frequency == 0) {
    errno = ENOSYS;
    return -1;
  }
  time->tv_sec = (time_t)(count / frequency);
  time->tv_nsec = (long)(count % frequency * 1000000000u / frequency);
  return 0;
}

/* CLOCK_MONOTONIC: the count since the board's counter started;
 * CLOCK_REALTIME and the processor-time clocks: since the program's start. */
int clock_gettime(clockid_t clock, struct timespec* time) {
  if (time == NULL) {
    errno = EFAULT;
    return -1;
  }
  switch (clock) {
    case CLOCK_MONOTONIC: return since(counter_now(), time);
    case CLOCK_REALTIME:
    case CLOCK_PROCESS_CPUTIME_ID: return since(counter_now() - __tk_start_count, time);
    default: errno = EINVAL; return -1;
  }
}

/* One count: CNTFRQ ticks a second. */
int clock_getres(clockid_t clock, struct timespec* resolution) {
  struct timespec ignored;
  if (clock_gettime(clock, &ignored) != 0) return -1;
  if (resolution != NULL) {
    resolution->tv_sec = 0;
    resolution->tv_nsec = (long)(1000000000u / counter_frequency());
    if (resolution->tv_nsec == 0) resolution->tv_nsec = 1;
  }
  return 0;
}

/* time() goes through here too. */
int _gettimeofday(struct timeval* tv, void* tz) {
  (void)tz;
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
  if (tv != NULL) {
    tv->tv_sec = now.tv_sec;
    tv->tv_usec = (suseconds_t)(now.tv_nsec / 1000);
  }
  return 0;
}
