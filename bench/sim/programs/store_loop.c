/* One store in every four instructions, STORES times: the cost of a guest
 * store on a simulated ARM core. */
#ifndef STORES
#define STORES 1
#endif

static volatile unsigned sink[16];

int main(void) {
  unsigned count = STORES;
  unsigned value = 0;
  __asm__ volatile(
      "1: str %[value], [%[at]]\n\t"
      "add %[value], %[value], #1\n\t"
      "subs %[count], %[count], #1\n\t"
      "bne 1b\n\t"
      : [value] "+r"(value), [count] "+r"(count)
      : [at] "r"(&sink[3])
      : "cc", "memory");
  return (int)(sink[3] & 0x7F);
}
