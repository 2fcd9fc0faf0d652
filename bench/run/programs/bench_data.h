/* The inputs that the stdio benchmark writes and its programs check, and the
 * figures both sides agree on. Plain C: the programs are built for the board
 * and for the host from the same source. */
#ifndef TK_BENCH_DATA_H
#define TK_BENCH_DATA_H

/* Byte i of the binary input and output files. */
#define BENCH_BYTE(i) ((unsigned char)((i) * 131u + ((i) >> 12)))

#define BENCH_READ_FILE "bench-input.bin"
#define BENCH_READ_BYTES (1024L * 1024L)

#define BENCH_LINES_FILE "bench-lines.txt"
#define BENCH_LINES 10000
#define BENCH_LINE_LENGTH 47 /* with its line end: 470,000 bytes in all */

#define BENCH_INPUT_CHARS 10000L /* standard input, a file of this many bytes */

#define BENCH_WRITE_FILE "bench-output.bin"
#define BENCH_WRITE_BYTES (8L * 1024L * 1024L)

#define BENCH_ENV_NAMES 1000
#define BENCH_ENV_NAME "TK_BENCH_ENV_%04d"
#define BENCH_ENV_VALUE "value-%04d"

#define BENCH_PRINT_LINES 10000
#define BENCH_PRINT_LINE "line %5d: the quick brown fox jumps over the lazy dog\n"

#define BENCH_PIECE 4096 /* bytes of one fread or fwrite */

#endif
