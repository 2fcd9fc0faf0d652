/* Computes for one second of the program's clock and asks the host for
 * nothing: what the host I/O service costs while it has nothing to do. */
#include <time.h>

int main(void) {
  volatile unsigned sink = 0;
  unsigned x = 2463534242u;
  while (clock() < CLOCKS_PER_SEC) {
    for (int i = 0; i < 100000; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
    }
    sink = x;
  }
  (void)sink;
  return 0;
}
