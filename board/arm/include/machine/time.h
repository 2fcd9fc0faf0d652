/* The board's clocks as newlib's <time.h> sees them. tk40912cc puts the
 * SDK's headers before newlib's, so this file stands in for newlib's own
 * machine/time.h: clock() counts microseconds (CLOCKS_PER_SEC 1000000, as
 * POSIX asks), and the board has clock_gettime with a monotonic clock and
 * the program's processor-time clock, all from the ARM generic timer
 * (clock.c of the run-time). */
#ifndef _MACHTIME_H_
#define _MACHTIME_H_

#define _CLOCKS_PER_SEC_ 1000000

#ifndef _POSIX_TIMERS
#define _POSIX_TIMERS 1
#endif
#ifndef _POSIX_CPUTIME
#define _POSIX_CPUTIME 200112L
#endif
#ifndef _POSIX_MONOTONIC_CLOCK
#define _POSIX_MONOTONIC_CLOCK 200112L
#endif

#endif /* _MACHTIME_H_ */
