/* A small board program for the reader tests: code, initialised and
 * zero-initialised data, a read-only table and an extra named section. */
int counter;
int limit = 7;
const int table[4] = {1, 2, 3, 4};
__attribute__((section(".rpc_services"))) int services[8] = {1};

int sum(int n) {
  int s = 0;
  for (int i = 0; i < n && i < 4; ++i) s += table[i];
  return s;
}

void _start(void) {
  counter = sum(limit);
  for (;;) {
  }
}
