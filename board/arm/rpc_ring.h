/* The program's side of the remote-call ring, through which the host I/O
 * service carries out console and file calls on the host. The layout and
 * the services are those of tk40912/rpc.h; positions are byte addresses, as
 * the host reaches an ARM core's memory. */
#ifndef TK40912_RPC_RING_H
#define TK40912_RPC_RING_H

#include <stdint.h>

#include "tk40912/rpc.h"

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
/* A reply's length comes from the reply itself (each service's reply says
 * how many words it holds): the status block's reply length may arrive after
 * the `processed` count that ends the wait. */

#endif /* TK40912_RPC_RING_H */
