/* Asks the host for an environment variable (a call that waits for its
 * reply) and prints it before it meets the host at the barrier, offering
 * the value's length; returns what the host offered. The host I/O service
 * must answer while the loader waits at the barrier. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tk40912/board.h>

int main(void) {
  const char* value = getenv("GREETING");
  printf("GREETING=%s\n", value != NULL ? value : "");
  return tk_board_sync(value != NULL ? (int)strlen(value) : -1);
}
