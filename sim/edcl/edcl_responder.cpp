/*
 * Decides for each frame whether to stay silent, refuse or carry it out. Handle takes reset state
 * first, then the fault switches, the sequence number and the range, and touches bus memory only
 * when all of them pass. The expected number moves on only after the work is done, so a refused or
 * dropped request can be sent again with the same number.
 */
#include "edcl/edcl_responder.h"

#include "hw/timeline_tracks.h"

namespace tk::sim::edcl {

EdclResponder::EdclResponder(hw::BoardBus& bus, firmware::BoardFirmware& firmware, const MacAddress& board,
                             const EdclFaults& faults)
    : bus_(bus), firmware_(firmware), board_(board), faults_(faults), resetsSeen_(firmware.ResetsSeen()) {}

std::size_t EdclResponder::Refuse(std::span<const std::uint8_t> frame, std::span<std::uint8_t> reply) const {
  return BuildReply(frame, ControlWord(expected_, true, 0), {}, reply);
}

std::size_t EdclResponder::Handle(std::span<const std::uint8_t> frame, std::span<std::uint8_t> reply) {
  const auto request = ParseRequest(frame, board_);
  if (!request || firmware_.Resetting()) return 0;
  const std::uint32_t resets = firmware_.ResetsSeen();
  // This also catches a reset caused by a write below: that path returns with resetsSeen_
  // unchanged, so the next request finds the difference and starts from 0.
  if (resets != resetsSeen_) {
    resetsSeen_ = resets;
    expected_ = 0;
  }

  ++requests_;
  // With dropEvery 3, requests 3, 6 and 9 are lost; a request that both switches select is
  // dropped, not refused.
  if (faults_.dropEvery != 0 && requests_ % faults_.dropEvery == 0) return 0;
  if (faults_.refuseEvery != 0 && requests_ % faults_.refuseEvery == 0) return Refuse(frame, reply);
  if (request->sequence != expected_) {
    trace::Instant(hw::BoardTrack(0, hw::kEdclTrack), "EDCL refused", {{"sequence", request->sequence}, {"expected", expected_}});
    return Refuse(frame, reply);
  }
  // The sum is taken in 64 bits: address 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits and
  // pass.
  if (request->count > kMaxPayload || std::uint64_t{request->address} + request->count > hw::BusMemory::kSize) {
    return Refuse(frame, reply);
  }

  trace::Scope span(hw::BoardTrack(0, hw::kEdclTrack), request->write ? "EDCL write" : "EDCL read");
  std::span<const std::uint8_t> payload;
  if (request->write) {
    if (request->count != 0) bus_.Write(request->address, request->payload.data(), request->count);
    // The write reset the board: it is gone before it could answer.
    if (firmware_.ResetsSeen() != resetsSeen_) return 0;
  } else {
    // Copied, so that memory nobody wrote reads 0 without making its pages.
    bus_.Memory().Read(request->address, readBuffer_.data(), request->count);
    // The range check above keeps the count within readBuffer_; BuildReply copies the bytes out
    // before the next read reuses it.
    payload = {readBuffer_.data(), request->count};
  }
  expected_ = (expected_ + 1) % kSequenceModulus;
  span.End({{"bytes", request->count}, {"address", request->address}, {"sequence", request->sequence}});
  return BuildReply(frame, ControlWord(request->sequence, false, request->write ? 0 : request->count), payload,
                    reply);
}

}  // namespace tk::sim::edcl
