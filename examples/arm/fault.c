/* Does some work, then executes an undefined instruction. */
volatile unsigned work;

int main(void) {
  for (unsigned i = 0; i < 100; ++i) work += i;
  __asm__ volatile(".word 0xE7F000F0");
  return 1;
}
