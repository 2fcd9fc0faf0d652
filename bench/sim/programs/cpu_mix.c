/* A CPU-bound mix for the ARM core benchmark, the same C for the board and
 * for the reference run under a user-mode emulator: CRC32 over 64 KiB, a
 * quicksort of 20,000 integers, a 48x48 matrix product and a walk of a
 * shuffled linked list, ITERATIONS times. The exit value depends on every
 * step. The data lives on the heap: a cluster core's local memory is too
 * small for it. */
#include <stdint.h>
#include <stdlib.h>

#ifndef ITERATIONS
#define ITERATIONS 1
#endif

#define CRC_BYTES 65536
#define SORT_COUNT 20000
#define N 48
#define LIST_COUNT 16384

static uint8_t* crc_data;
static int* sort_data;
static int32_t (*a)[N], (*b)[N], (*c)[N];
struct node {
  struct node* next;
  uint32_t value;
};
static struct node* nodes;

static uint32_t seed = 12345;
static uint32_t next_random(void) {
  seed = seed * 1664525u + 1013904223u;
  return seed;
}

static uint32_t crc32(const uint8_t* data, uint32_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

static void quicksort(int* v, int lo, int hi) {
  while (lo < hi) {
    const int pivot = v[(lo + hi) / 2];
    int i = lo, j = hi;
    while (i <= j) {
      while (v[i] < pivot) ++i;
      while (v[j] > pivot) --j;
      if (i <= j) {
        const int t = v[i];
        v[i] = v[j];
        v[j] = t;
        ++i;
        --j;
      }
    }
    if (j - lo < hi - i) {
      quicksort(v, lo, j);
      lo = i;
    } else {
      quicksort(v, i, hi);
      hi = j;
    }
  }
}

static uint32_t one_round(void) {
  uint32_t sum = 0;
  for (int i = 0; i < CRC_BYTES; ++i) crc_data[i] = (uint8_t)next_random();
  sum += crc32(crc_data, CRC_BYTES);

  for (int i = 0; i < SORT_COUNT; ++i) sort_data[i] = (int)(next_random() >> 1);
  quicksort(sort_data, 0, SORT_COUNT - 1);
  sum += (uint32_t)sort_data[SORT_COUNT / 2];

  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      a[i][j] = (int32_t)(next_random() & 0xFF);
      b[i][j] = (int32_t)(next_random() & 0xFF);
    }
  }
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      int32_t s = 0;
      for (int k = 0; k < N; ++k) s += a[i][k] * b[k][j];
      c[i][j] = s;
    }
  }
  sum += (uint32_t)c[N / 2][N / 3];

  for (int i = 0; i < LIST_COUNT; ++i) nodes[i].value = (uint32_t)i;
  for (int i = 0; i < LIST_COUNT; ++i) {
    const int j = (int)(next_random() % (uint32_t)(i + 1));
    const uint32_t t = nodes[i].value;
    nodes[i].value = nodes[j].value;
    nodes[j].value = t;
  }
  for (int i = 0; i < LIST_COUNT; ++i) nodes[nodes[i].value].next = &nodes[nodes[(i + 1) % LIST_COUNT].value];
  const struct node* p = &nodes[nodes[0].value];
  for (int i = 0; i < LIST_COUNT * 4; ++i) {
    sum += p->value;
    p = p->next;
  }
  return sum;
}

int main(void) {
  crc_data = malloc(CRC_BYTES);
  sort_data = malloc(SORT_COUNT * sizeof *sort_data);
  a = malloc(N * sizeof *a);
  b = malloc(N * sizeof *b);
  c = malloc(N * sizeof *c);
  nodes = malloc(LIST_COUNT * sizeof *nodes);
  if (!crc_data || !sort_data || !a || !b || !c || !nodes) return 127;
  uint32_t sum = 0;
  for (int i = 0; i < ITERATIONS; ++i) sum += one_round();
  return (int)(sum & 0x7F);
}
