/* The remote-call protocol between a board program and the host I/O service
 * of the loader: the status block, the request ring, the reply block and the
 * services by number. The board's run-time, the VX core, the assembler and
 * the loader's service all take these facts from here.
 *
 * A program holds two sections: TK_RPC_STATUS_SECTION with the status block
 * (8 words) and TK_RPC_RING_SECTION with the request ring (TK_RPC_RING_WORDS
 * words of requests [L, service, L argument words]) followed by the reply
 * block (at most TK_RPC_REPLY_WORDS words). Positions in the status block are
 * addresses as the core names them: byte addresses on an ARM core, word
 * addresses on a VX core. The program writes words 0..2, the host 4..6. */
#ifndef TK40912_RPC_H
#define TK40912_RPC_H

#define TK_RPC_STATUS_SECTION ".rpc_services"
#define TK_RPC_RING_SECTION ".rpc_services.bss"

/* Words of the status block. */
#define TK_RPC_STATUS_WORDS 8u
#define TK_RPC_POSTED 0u       /* requests the program has handed over */
#define TK_RPC_WRITE_POS 1u    /* where the program's next request goes */
#define TK_RPC_WRAP_END 2u     /* end of the words before the ring went back to its start */
/* The host's claim on the program, the last of the host's words: a nonzero
 * word names the host I/O service that serves it (its process in bits
 * 31..10), so that a second service of the same program is refused instead of
 * carrying out every request again. A pass of the service writes back what
 * it read there; the load clears it with the rest of the block; the program
 * never reads it. */
#define TK_RPC_SERVED_BY 7u
#define TK_RPC_PROCESSED 4u    /* requests the host has carried out */
#define TK_RPC_READ_POS 5u     /* how far the host has read the ring */
#define TK_RPC_REPLY_LENGTH 6u /* words of the reply block the host wrote last */
#define TK_RPC_HOST_WORDS 4u   /* the host's words 4..7: 5..7 first, then the count alone */

/* The sizes the board's linker script takes too: preprocessed there as
 * assembler, which knows no unsigned suffix. */
#ifdef __ASSEMBLER__
#define TK_RPC_LINKER_NUMBER(n) n
#else
#define TK_RPC_LINKER_NUMBER(n) n##u
#endif

/* The ring and the reply block that follows it. */
#define TK_RPC_RING_WORDS TK_RPC_LINKER_NUMBER(0x20000)
#define TK_RPC_REPLY_WORDS TK_RPC_LINKER_NUMBER(0x8002)
#define TK_RPC_AREA_WORDS (TK_RPC_RING_WORDS + TK_RPC_REPLY_WORDS)
#define TK_RPC_MAX_ARGUMENTS (TK_RPC_RING_WORDS - 2u)

/* Characters of one text, bytes of one text read or write. */
#define TK_RPC_TEXT_MAX 0x8000u
/* Words of one binary read. */
#define TK_RPC_READ_WORDS_MAX 0x8000u
/* Data words of one binary write request: two fit in the ring, so that the
 * next is placed while the host carries out the one before. */
#define TK_RPC_WRITE_WORDS_MAX (TK_RPC_RING_WORDS / 2u - 8u)

/* Services. Those marked "no reply" are batched: the program does not wait. */
#define TK_RPC_PUTCHAR 1u   /* no reply: one character to the console */
#define TK_RPC_GETCHAR 2u   /* one character of the host's standard input */
#define TK_RPC_OPEN 3u      /* path text, open flags */
#define TK_RPC_CLOSE 4u     /* descriptor */
#define TK_RPC_READ 5u      /* descriptor, -, count */
#define TK_RPC_WRITE 6u     /* descriptor, count, data */
#define TK_RPC_FLUSH 7u     /* no reply: flush the host's streams */
#define TK_RPC_TELL 8u      /* descriptor */
#define TK_RPC_SEEK 9u      /* descriptor, offset from the start */
#define TK_RPC_RENAME 10u   /* two path texts */
#define TK_RPC_REMOVE 11u   /* path text */
#define TK_RPC_GETENV 14u   /* name text */
#define TK_RPC_SYSTEM 15u   /* command text */
#define TK_RPC_FSTAT 18u    /* descriptor */
#define TK_RPC_CONSOLE 0xFF000002u /* no reply: a text to the console */

/* The name of service `number` ("read", "console", ...), as the loader, the
 * host I/O service, the board host and the trace tool print it; NULL for a
 * number that is no service. */
#ifndef __ASSEMBLER__
static inline const char* tk_rpc_service_name(unsigned long number) {
  switch (number) {
    case TK_RPC_PUTCHAR: return "putchar";
    case TK_RPC_GETCHAR: return "getchar";
    case TK_RPC_OPEN: return "open";
    case TK_RPC_CLOSE: return "close";
    case TK_RPC_READ: return "read";
    case TK_RPC_WRITE: return "write";
    case TK_RPC_FLUSH: return "flush";
    case TK_RPC_TELL: return "tell";
    case TK_RPC_SEEK: return "seek";
    case TK_RPC_RENAME: return "rename";
    case TK_RPC_REMOVE: return "remove";
    case TK_RPC_GETENV: return "getenv";
    case TK_RPC_SYSTEM: return "system";
    case TK_RPC_FSTAT: return "fstat";
    case TK_RPC_CONSOLE: return "console";
    default: return 0;
  }
}
#endif

/* Open flags of service TK_RPC_OPEN: the host run-time's numbering. */
#define TK_RPC_O_RDONLY 0x0u
#define TK_RPC_O_WRONLY 0x1u
#define TK_RPC_O_RDWR 0x2u
#define TK_RPC_O_APPEND 0x8u
#define TK_RPC_O_CREAT 0x100u
#define TK_RPC_O_TRUNC 0x200u
#define TK_RPC_O_EXCL 0x400u
#define TK_RPC_O_TEXT 0x4000u
#define TK_RPC_O_BINARY 0x8000u

#endif /* TK40912_RPC_H */
