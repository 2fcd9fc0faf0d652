/* Time on the board: newlib's clock() and times() count from the ARM
 * generic timer, gettimeofday() and time() have nothing to count from.
 *
 * The physical count (CNTPCT) runs at CNTFRQ ticks a second, 100 MHz on
 * the simulated board; the start code keeps the count it read at the
 * program's start in __tk_start_count. A core runs one program and nothing
 * else, so the program's processor time is the time since its start, waits
 * included. The board has no calendar clock: nothing sets a date, so
 * gettimeofday() fails and time() returns -1. */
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

int _gettimeofday(struct timeval* tv, void* tz) {
  (void)tv;
  (void)tz;
  errno = ENOSYS;
  return -1;
}
