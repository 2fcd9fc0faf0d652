/* Looks up 1,000 distinct environment variables, each once, and checks
 * their values; 0 when all are as set. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench_data.h"

int main(void) {
  for (int i = 0; i < BENCH_ENV_NAMES; ++i) {
    char name[32];
    char expected[32];
    snprintf(name, sizeof name, BENCH_ENV_NAME, i);
    snprintf(expected, sizeof expected, BENCH_ENV_VALUE, i);
    const char* value = getenv(name);
    if (value == NULL) return 1;
    if (strcmp(value, expected) != 0) return 2;
  }
  return 0;
}
