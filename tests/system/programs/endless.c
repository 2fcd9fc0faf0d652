/* Counts until the count wraps to 0, which takes far longer than any test:
 * only an interrupt stops it, and a debugger that sets the count just below
 * the wrap lets it end. */
volatile unsigned ticks;

int main(void) {
  while (++ticks != 0) {
  }
  return 3;
}
