/* Meets the host at the barrier, offering 0x5EED, and returns what the host
 * offered. */
#include <tk40912/board.h>

int main(void) { return tk_board_sync(0x5EED); }
