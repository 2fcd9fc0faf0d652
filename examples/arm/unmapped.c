/* Stores to an address where the board has neither memory nor registers:
 * the core stops on a write fault at the store, and the loader tells where. */
volatile unsigned* const nowhere = (volatile unsigned*)0x50000000u;

int main(void) {
  *nowhere = 1;
  return 1;
}
