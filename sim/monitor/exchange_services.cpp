/*
 * Carries results, barrier words and remote calls between a core's program and the host through
 * words in shared memory. Data is written before the flag or count that announces it, so the order
 * of the stores is the protocol. The exchange block functions use byte offsets on the bus, while
 * the remote call steps through the program's own memory in words. A remote call does not block
 * here: it returns Waiting, and the caller repeats it with the same `awaiting_reply` until it is
 * Done or Failed.
 */
#include "monitor/exchange_services.h"

#include <algorithm>

#include "tk40912/board_map.h"
#include "tk40912/rpc.h"

namespace tk::sim::monitor {
namespace {

using cores::ServiceStep;

bool NeedsNoReply(std::uint32_t service) {
  return service == TK_RPC_PUTCHAR || service == TK_RPC_FLUSH || service == TK_RPC_CONSOLE;
}

}  // namespace

void ExchangeServices::Finish(cores::CoreId core, std::uint32_t result) {
  const std::uint32_t block = cores::ExchangeBlockOf(core);
  // The result first: the host reads it once it sees the finished bit.
  memory_.Write32(block + TK_XB_RESULT, result);
  // Or-ing the bit in keeps the other status bits as they are.
  memory_.Write32(block + TK_XB_STATUS, memory_.Read32(block + TK_XB_STATUS) | TK_STATUS_FINISHED);
}

void ExchangeServices::OfferBarrier(cores::CoreId core, const std::uint32_t words[3]) {
  const std::uint32_t block = cores::ExchangeBlockOf(core);
  for (unsigned i = 0; i < TK_XB_SYNC_WORD_COUNT; ++i) memory_.Write32(block + TK_XB_BOARD_SYNC_WORDS + 4 * i, words[i]);
  memory_.Write32(block + TK_XB_BOARD_SYNC_FLAG, 1);
}

bool ExchangeServices::TakeBarrier(cores::CoreId core, std::uint32_t words[3]) {
  const std::uint32_t block = cores::ExchangeBlockOf(core);
  if (memory_.Read32(block + TK_XB_HOST_SYNC_FLAG) != 1) return false;
  for (unsigned i = 0; i < TK_XB_SYNC_WORD_COUNT; ++i) words[i] = memory_.Read32(block + TK_XB_HOST_SYNC_WORDS + 4 * i);
  // Cleared only after the words are copied out, so the host's next offer cannot mix with this
  // one.
  memory_.Write32(block + TK_XB_HOST_SYNC_FLAG, 0);
  return true;
}

// While `awaiting_reply` is false a call posts the request; once it is true, a repeat skips the
// posting and only looks for the reply, so a request is not posted twice.
ServiceStep ExchangeServices::PostRemoteCall(cores::CoreWords& words, const cores::RemoteCall& call,
                                             bool& awaiting_reply) {
  const std::uint32_t status = call.status;
  std::uint32_t posted = 0;
  std::uint32_t processed = 0;

  if (!awaiting_reply) {
    std::uint32_t length = 0;
    std::uint32_t service = 0;
    if (!words.Load(call.request, length) || !words.Load(call.request + 1, service)) return ServiceStep::Failed;
    if (static_cast<std::int32_t>(length) < 0 || length > TK_RPC_MAX_ARGUMENTS) {
      words.Fault(call.request, "remote call request length out of range");
      return ServiceStep::Failed;
    }
    // The length and service words travel with the arguments: 3 arguments take 5 words.
    const std::uint32_t count = length + 2;
    std::uint32_t at = 0;
    if (!words.Load(status + TK_RPC_WRITE_POS, at)) return ServiceStep::Failed;
    // A write position of 0 means that nothing has been placed yet.
    if (at == 0) at = call.ring;
    // A request that ends exactly at the ring's end still fits. The 64-bit sum cannot wrap around.
    if (std::uint64_t{at} + count > std::uint64_t{call.ring} + TK_RPC_RING_WORDS) {
      // Back to the ring start, once the host has taken everything, so that
      // no unread request is overwritten.
      if (!words.Load(status + TK_RPC_POSTED, posted) || !words.Load(status + TK_RPC_PROCESSED, processed)) {
        return ServiceStep::Failed;
      }
      // Nothing has been stored yet, so the repeat can safely begin from the top.
      if (posted != processed) return ServiceStep::Waiting;
      if (!words.Store(status + TK_RPC_WRAP_END, at)) return ServiceStep::Failed;
      at = call.ring;
    }
    // The words, then the write position, then the count: the host trusts
    // the words once it sees the count move.
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t value = 0;
      if (!words.Load(call.request + i, value) || !words.Store(at + i, value)) return ServiceStep::Failed;
    }
    if (!words.Store(status + TK_RPC_WRITE_POS, at + count)) return ServiceStep::Failed;
    if (!words.Load(status + TK_RPC_POSTED, posted) || !words.Store(status + TK_RPC_POSTED, posted + 1)) {
      return ServiceStep::Failed;
    }
    if (NeedsNoReply(service)) return ServiceStep::Done;
    awaiting_reply = true;
  }

  if (!words.Load(status + TK_RPC_POSTED, posted) || !words.Load(status + TK_RPC_PROCESSED, processed)) {
    return ServiceStep::Failed;
  }
  // Compared for equality only, so the counts may overflow.
  if (posted != processed) return ServiceStep::Waiting;
  std::uint32_t reply_words = 0;
  if (!words.Load(status + TK_RPC_REPLY_LENGTH, reply_words)) return ServiceStep::Failed;
  // The length comes from shared memory; the cap keeps the copy inside the reply area, which
  // follows the ring directly.
  reply_words = std::min<std::uint32_t>(reply_words, TK_RPC_REPLY_WORDS);
  const std::uint32_t reply = call.ring + TK_RPC_RING_WORDS;
  for (std::uint32_t i = 0; i < reply_words; ++i) {
    std::uint32_t value = 0;
    if (!words.Load(reply + i, value) || !words.Store(call.reply_to + i, value)) return ServiceStep::Failed;
  }
  awaiting_reply = false;
  return ServiceStep::Done;
}

}  // namespace tk::sim::monitor
