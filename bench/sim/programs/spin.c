/* A CPU-bound board program for the core benchmark: a few hundred million
 * instructions of integer work, with the result depending on every step. */
int main(void) {
  unsigned x = 1;
  for (unsigned i = 0; i < 40000000u; ++i) {
    x = x * 1664525u + 1013904223u;
    x ^= x >> 13;
  }
  return (int)(x & 0x7F);
}
