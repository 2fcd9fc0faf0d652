/* Writes a small report file and prints it back, then renames and removes
 * a scratch file: the report's name comes from REPORT_FILE (default
 * report.txt), the author from REPORT_AUTHOR. Builds for the board and for
 * a host alike; both runs give the same output and the same report file. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  const char* name = getenv("REPORT_FILE");
  const char* author = getenv("REPORT_AUTHOR");
  if (name == NULL) name = "report.txt";
  printf("report %s by %s\n", name, author != NULL ? author : "(nobody)");

  FILE* out = fopen(name, "w");
  if (out == NULL) return 1;
  for (int i = 1; i <= 5; ++i) fprintf(out, "line %d: %d squared is %d\n", i, i, i * i);
  fprintf(out, "%s, %5d|%-5x|%c\n", "formatted", 42, 0xbeef, '!');
  if (fclose(out) != 0) return 2;

  FILE* in = fopen(name, "r");
  if (in == NULL) return 3;
  char line[128];
  long bytes = 0;
  while (fgets(line, sizeof line, in) != NULL) {
    bytes += (long)strlen(line);
    printf("> %s", line);
  }
  if (fseek(in, 0, SEEK_END) != 0) return 4;
  printf("%ld bytes read, file size %ld\n", bytes, ftell(in));
  fclose(in);

  FILE* missing = fopen("no-such-dir/none.txt", "r");
  printf("missing file: %s\n", missing == NULL && errno == ENOENT ? "ENOENT" : "unexpected");

  FILE* scratch = fopen("scratch.tmp", "w");
  if (scratch == NULL || fputs("scratch\n", scratch) < 0 || fclose(scratch) != 0) return 5;
  if (rename("scratch.tmp", "scratch2.tmp") != 0) return 6;
  printf("renamed: %s\n", fopen("scratch.tmp", "r") == NULL ? "yes" : "no");
  if (remove("scratch2.tmp") != 0) return 7;
  printf("removed: %s\n", fopen("scratch2.tmp", "r") == NULL ? "yes" : "no");
  return 0;
}
