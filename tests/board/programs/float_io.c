/* printf's and scanf's floating-point conversions: prints 3.14159 and the
 * double of what sscanf reads from "2.5", and returns the number of
 * conversions sscanf made. */
#include <stdio.h>

int main(void) {
  float read = 0.0f;
  const int converted = sscanf("2.5", "%f", &read);
  printf("%.2f %.1f\n", 3.14159, 2.0 * read);
  return converted;
}
