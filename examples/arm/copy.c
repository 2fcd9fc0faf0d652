/* Copies a host file to another: the names come from the environment
 * variables COPY_FROM and COPY_TO (default copy-in.txt and copy-out.txt).
 * Returns 0, or 1 with a message when a file cannot be opened or written. */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
  const char* from = getenv("COPY_FROM");
  const char* to = getenv("COPY_TO");
  if (from == NULL) from = "copy-in.txt";
  if (to == NULL) to = "copy-out.txt";
  FILE* in = fopen(from, "rb");
  if (in == NULL) {
    printf("cannot open %s\n", from);
    return 1;
  }
  FILE* out = fopen(to, "wb");
  if (out == NULL) {
    printf("cannot create %s\n", to);
    fclose(in);
    return 1;
  }
  char buffer[4096];
  size_t total = 0;
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (fwrite(buffer, 1, n, out) != n) {
      printf("cannot write %s\n", to);
      return 1;
    }
    total += n;
  }
  fclose(in);
  if (fclose(out) != 0) {
    printf("cannot write %s\n", to);
    return 1;
  }
  printf("copied %u bytes from %s to %s\n", (unsigned)total, from, to);
  return 0;
}
