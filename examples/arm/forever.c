/* Never finishes: counts for ever. */
int main(void) {
  volatile unsigned counter = 0;
  for (;;) ++counter;
}
