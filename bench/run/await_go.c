/* Waits until the host writes a non-zero word at local address 0x1800000
 * (central memory, bus 0x61800000), then returns at once: the benchmark
 * times from that write to the loader's exit. */
int main(void) {
  volatile unsigned* go = (volatile unsigned*)0x1800000;
  while (*go == 0) {
  }
  *go = 0;
  return 0;
}
