/* printf and scanf with the conversions newlib nano leaves out and the full
 * newlib has: long long in decimal and hexadecimal, the 64-bit macros of
 * <inttypes.h>, floating point. Returns the number scanf converted (2). */
#include <stdio.h>
#include <inttypes.h>
#include <stdint.h>

int main(void) {
  const long long big = -1234567890123LL;
  const uint64_t most = UINT64_MAX;
  printf("%lld %llx %" PRIu64 " %" PRId64 " %.3f\n", big, 0x123456789ABLL, most, INT64_MIN, 2.5);
  long long back = 0;
  unsigned long long hex = 0;
  const int converted = sscanf("-98765432109 fedcba9876", "%lld %llx", &back, &hex);
  printf("%lld %llu\n", back, hex);
  return converted;
}
