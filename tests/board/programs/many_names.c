/* getenv of many names, each asked twice: NAME0..NAME299, of which the
 * host sets every third to "value-N". The second round, in the other order,
 * must give the same answers as the first without asking the host again.
 * Returns the number of wrong answers; prints how many names were set. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define NAMES 300

static const char* first[NAMES];

static int wrong_answer(int i, const char* value) {
  char expected[32];
  if (i % 3 != 0) return value != NULL;
  snprintf(expected, sizeof expected, "value-%d", i);
  return value == NULL || strcmp(value, expected) != 0;
}

int main(void) {
  char name[32];
  int wrong = 0;
  int set = 0;
  for (int i = 0; i < NAMES; ++i) {
    snprintf(name, sizeof name, "NAME%d", i);
    first[i] = getenv(name);
    wrong += wrong_answer(i, first[i]);
    set += first[i] != NULL;
  }
  for (int i = NAMES - 1; i >= 0; --i) {
    snprintf(name, sizeof name, "NAME%d", i);
    const char* again = getenv(name);
    wrong += again != first[i];  /* the kept value itself, not a new request */
  }
  printf("%d set\n", set);
  return wrong;
}
