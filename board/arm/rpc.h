/* The program's side of the remote-call ring, through which the host I/O
 * service carries out console and file calls on the host.
 *
 * Status block (8 words): posted, write_pos, wrap_end, -, then the host's
 * processed, read_pos, reply_words, -. The ring holds 0x20000 words of
 * requests [L, service, L argument words]; the reply block follows it.
 * Positions are byte addresses, as the host reaches an ARM core's memory. */
#ifndef TK40912_RPC_H
#define TK40912_RPC_H

#include <stdint.h>

#define TK_RPC_RING_WORDS 0x20000u
#define TK_RPC_TEXT_MAX 0x8000u /* characters of one text, bytes of one read or text write */
#define TK_RPC_READ_WORDS_MAX 0x8000u
/* Data words of one binary write request: two fit in the ring, so that the
 * next is placed while the host carries out the one before. */
#define TK_RPC_WRITE_WORDS_MAX (TK_RPC_RING_WORDS / 2u - 8u)

#define TK_RPC_PUTCHAR 1u
#define TK_RPC_GETCHAR 2u
#define TK_RPC_OPEN 3u
#define TK_RPC_CLOSE 4u
#define TK_RPC_READ 5u
#define TK_RPC_WRITE 6u
#define TK_RPC_FLUSH 7u
#define TK_RPC_TELL 8u
#define TK_RPC_SEEK 9u
#define TK_RPC_RENAME 10u
#define TK_RPC_REMOVE 11u
#define TK_RPC_GETENV 14u
#define TK_RPC_SYSTEM 15u
#define TK_RPC_FSTAT 18u
#define TK_RPC_CONSOLE 0xFF000002u

/* Starts a request of `length` argument words: waits until the ring has
 * room for it and writes its first two words. */
void tk_rpc_begin(uint32_t length, uint32_t service);
/* Argument words, in order, after tk_rpc_begin. */
void tk_rpc_put(uint32_t word);
void tk_rpc_put_chars(const char* text, uint32_t count); /* one character per word */
void tk_rpc_put_words(const void* data, uint32_t count); /* whole words */
/* Hands the request to the host without waiting (services without a reply). */
void tk_rpc_post(void);
/* Hands the request to the host and waits until it has been carried out;
 * returns the reply block. */
const volatile uint32_t* tk_rpc_call(void);
/* Waits until the host has carried out every request handed to it;
 * returns the reply block. */
const volatile uint32_t* tk_rpc_wait(void);
/* Where the next request goes; a request begun but not yet handed to the
 * host can be taken back by going back there. */
uint32_t tk_rpc_mark(void);
void tk_rpc_rewind(uint32_t mark);
/* Length in words of the reply block written last. */
uint32_t tk_rpc_reply_length(void);

#endif /* TK40912_RPC_H */
