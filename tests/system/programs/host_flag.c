/* Waits until the host writes a word that is not 0 into `flag`, and
 * returns it. */
volatile unsigned flag;

int main(void) {
  while (flag == 0) {
  }
  return (int)flag;
}
