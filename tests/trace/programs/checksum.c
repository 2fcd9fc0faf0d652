/* Reads the host file named by CHECKSUM_FILE (at most 64 KiB) and mixes its
 * bytes CHECKSUM_ROUNDS times over (default 1000): mix() is where the
 * program spends its time. Prints the bytes read and the sum; returns 0, or
 * 1 when the file cannot be read. */
#include <stdio.h>
#include <stdlib.h>

static unsigned char data[65536];

__attribute__((noinline)) static unsigned mix(const unsigned char* bytes, size_t count, unsigned rounds) {
  unsigned sum = 0x12345678u;
  for (unsigned r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < count; ++i) sum = (sum ^ bytes[i]) * 0x01000193u + r;
  }
  return sum;
}

int main(void) {
  const char* name = getenv("CHECKSUM_FILE");
  const char* rounds_text = getenv("CHECKSUM_ROUNDS");
  const unsigned rounds = rounds_text != NULL && *rounds_text != '\0' ? (unsigned)strtoul(rounds_text, NULL, 10) : 1000u;
  FILE* in = fopen(name != NULL ? name : "checksum-in.bin", "rb");
  if (in == NULL) {
    printf("cannot open the input\n");
    return 1;
  }
  size_t total = 0;
  size_t n;
  while (total < sizeof data && (n = fread(data + total, 1, sizeof data - total, in)) > 0) total += n;
  fclose(in);
  printf("read %u bytes, sum %08x\n", (unsigned)total, mix(data, total, rounds));
  return 0;
}
