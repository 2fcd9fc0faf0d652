/* Shows the host's environment variable GREETING. */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
  const char* value = getenv("GREETING");
  if (value == NULL) {
    printf("GREETING is not set\n");
    return 1;
  }
  printf("GREETING=%s\n", value);
  return 0;
}
