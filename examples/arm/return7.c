/* Returns 7: a sum over a table in .data, plus a .bss counter that a
 * constructor advances (so it checks that .bss starts at zero and that
 * constructors run before main). */
static const int table[] = {1, 2, 2};
static int from_constructor;

__attribute__((constructor)) static void advance(void) { from_constructor += 2; }

int main(void) {
  int sum = from_constructor;
  for (unsigned i = 0; i < sizeof table / sizeof table[0]; ++i) sum += table[i];
  return sum;
}
