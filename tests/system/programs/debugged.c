/* A program to be debugged: a loop that calls a function and writes a
 * global, three frames deep at its innermost. */
volatile unsigned total;

static unsigned square(unsigned x) {
  unsigned y = x * x;
  return y;
}

unsigned accumulate(unsigned n) {
  unsigned sum = 0;
  for (unsigned i = 1; i <= n; ++i) {
    sum += square(i);
    total = sum;
  }
  return sum;
}

int main(void) {
  unsigned limit = 4;
  unsigned result = accumulate(limit);
  return (int)result;
}
