/* Writes through a pointer to where the board has neither memory nor
 * registers: a data fault on the store's line. */
volatile unsigned counter;

static void poke(volatile unsigned* where, unsigned value) {
  counter = value;
  *where = value; /* the faulting line */
}

int main(void) {
  poke((volatile unsigned*)0x50000000u, 5);
  return 0;
}
