/* Prints 1 MiB to the console: 256 writes of 4 KiB, each 64 lines of 64
 * characters. write() goes to the console strings of the remote-call ring
 * directly, so what is measured is the ring and the service rather than
 * the C library's line buffering. */
#include <unistd.h>

int main(void) {
  static char chunk[4096];
  for (int i = 0; i < 4096; ++i) chunk[i] = (i % 64 == 63) ? '\n' : (char)('A' + i % 26);
  for (int n = 0; n < 256; ++n) {
    if (write(1, chunk, sizeof chunk) != (int)sizeof chunk) return 1;
  }
  return 0;
}
