/* getentropy(), which the C++ library's std::random_device and newlib's
 * arc4random ask for: the board has no source of randomness and the host
 * hands over none, so it fails with ENOSYS (std::random_device then throws,
 * or with exceptions off aborts). Seed a generator of your own instead. */
#include <errno.h>
#include <stddef.h>

int getentropy(void* buffer, size_t length) {
  (void)buffer;
  (void)length;
  errno = ENOSYS;
  return -1;
}
