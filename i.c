/*
 * Holds the printf conversion text for an unsigned 64-bit integer.
 */
#include <inttypes.h>
const char* s = PRIu64;
