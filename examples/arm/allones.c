/* Returns 0xFFFFFFFF, the value of -1 as a 32-bit word. */
#include <stdint.h>

#include <tk40912/board.h>

int main(void) {
  volatile uint32_t value = 0;
  tk_finish(~value);
}
