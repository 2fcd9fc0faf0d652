#include "win_edcl.h"

#ifndef _WIN32
#include <poll.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/host_adapter_address.h"

namespace {

constexpr uint32_t kWriteOrRefused = 1u << 17;  // request: write; reply: negative acknowledgement
constexpr int kSequenceShift = 18;
constexpr uint32_t kSequenceMask = 0x3FFF;
constexpr int kCountShift = 7;
constexpr uint32_t kCountMask = 0x3FF;

[[noreturn]] void Fail(const char* message) { throw std::runtime_error(message); }

void StoreBigEndian32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

uint32_t LoadBigEndian32(const uint8_t* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | uint32_t{at[3]};
}

// The counter runs through all 32-bit values; unsigned arithmetic wraps it
// without overflow.
int32_t Wrapped(uint32_t value) { return static_cast<int32_t>(value); }

using Clock = std::chrono::steady_clock;

#ifdef _WIN32

// Opens one adapter for raw frames; a minimum copy size of 0 hands every
// frame over as it arrives instead of at the end of the read time-out.
pcap_t* OpenAdapter(const char* device_name) {
  char error[PCAP_ERRBUF_SIZE] = {};
  pcap_t* capture = pcap_open_live(device_name, C_WinEDCL::kSnapshotLength, 1, C_WinEDCL::kReadTimeoutMs, error);
  if (capture == nullptr) return nullptr;
  if (pcap_setmintocopy(capture, 0) != 0) {
    pcap_close(capture);
    return nullptr;
  }
  return capture;
}

// The next frame that passes the filter, waiting until the deadline at most:
// 1 with a frame, 0 when none came in time, negative on a capture error.
// Each call of pcap_next_ex waits up to the capture's read time-out.
int NextFrame(pcap_t* capture, Clock::time_point deadline, pcap_pkthdr** header, const u_char** data) {
  for (;;) {
    const int result = pcap_next_ex(capture, header, data);
    if (result != 0) return result;
    if (Clock::now() >= deadline) return 0;
  }
}

#else

// Opens one adapter for raw frames. Immediate mode hands every frame over as
// it arrives; without it a reply would wait for the end of the read time-out.
// The handle reads without blocking: on this system the capture's read
// time-out does not end a read while no frame arrives, so NextFrame keeps
// the time-out itself.
pcap_t* OpenAdapter(const char* device_name) {
  char error[PCAP_ERRBUF_SIZE] = {};
  pcap_t* capture = pcap_create(device_name, error);
  if (capture == nullptr) return nullptr;
  if (pcap_set_snaplen(capture, C_WinEDCL::kSnapshotLength) != 0 || pcap_set_promisc(capture, 1) != 0 ||
      pcap_set_timeout(capture, C_WinEDCL::kReadTimeoutMs) != 0 || pcap_set_immediate_mode(capture, 1) != 0 ||
      pcap_activate(capture) < 0 ||  // a positive result is a warning: the handle works
      pcap_setnonblock(capture, 1, error) != 0 || pcap_get_selectable_fd(capture) < 0) {
    pcap_close(capture);
    return nullptr;
  }
  return capture;
}

// The next frame that passes the filter, waiting until the deadline at most:
// 1 with a frame, 0 when none came in time, negative on a capture error.
int NextFrame(pcap_t* capture, Clock::time_point deadline, pcap_pkthdr** header, const u_char** data) {
  for (;;) {
    const int result = pcap_next_ex(capture, header, data);
    if (result != 0) return result;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd ready{pcap_get_selectable_fd(capture), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR) return -1;
  }
}

#endif

}  // namespace

C_WinEDCL::~C_WinEDCL() { Close(); }

void C_WinEDCL::Close() noexcept {
  if (capture_ != nullptr) pcap_close(capture_);
  capture_ = nullptr;
  delete[] frame_;
  frame_ = nullptr;
}

void C_WinEDCL::Open(const uint8_t host_mac[6], uint16_t source_port, const uint8_t board_mac[6],
                     uint16_t destination_port) {
  Close();
  try {
    frame_ = new (std::nothrow) uint8_t[kFrameBufferSize]();
    if (frame_ == nullptr) Fail("WinEDCL: Memory allocation error");
    // The fixed header, written once; requests rewrite only the control
    // word, the address and the payload.
    std::memcpy(frame_ + 0, board_mac, 6);
    std::memcpy(frame_ + 6, host_mac, 6);
    frame_[12] = 0x08;  // EtherType IPv4
    frame_[13] = 0x00;
    frame_[14] = 0x45;  // IP version 4, header of 5 words
    frame_[22] = 1;     // time to live
    frame_[23] = 17;    // UDP
    std::memcpy(frame_ + 34, &source_port, 2);
    std::memcpy(frame_ + 36, &destination_port, 2);
    sequence_ = -1;

    capture_ = FindInterface(host_mac);
    if (capture_ == nullptr) Fail("WinEDCL: No interface");

    char text[96];
    BuildFilterText(board_mac, source_port, text);
    bpf_program program{};
    if (pcap_compile(capture_, &program, text, 1, kFilterNetmask) < 0) Fail("WinEDCL: Fail to compile filter");
    const int installed = pcap_setfilter(capture_, &program);
    pcap_freecode(&program);
    if (installed < 0) Fail("WinEDCL: Fail to set filter");

    window_ = WindowFromText(std::getenv(kWindowVariable));

    // Synchronise: a read of 0 bytes at address 0 with sequence number
    // 0x3FFF; its reply tells which number the board expects.
    SendRequest(0, nullptr, 0);
    ReceiveReply(nullptr, 0);
  } catch (const std::runtime_error& error) {
    Close();
    throw std::runtime_error(error.what());
  }
}

void C_WinEDCL::ReadBlock(uint32_t address, void* destination, uint32_t count) {
  auto* to = static_cast<uint8_t*>(destination);
  if (window_ > 1 && count > kMaxPayload) return TransferInWindow(address, nullptr, to, count);
  while (count > kMaxPayload) {
    Exchange(address, nullptr, to, kMaxPayload);
    address += kMaxPayload;
    to += kMaxPayload;
    count -= kMaxPayload;
  }
  if (count > 0) Exchange(address, nullptr, to, count);
}

void C_WinEDCL::WriteBlock(uint32_t address, const void* source, uint32_t count) {
  const auto* from = static_cast<const uint8_t*>(source);
  if (window_ > 1 && count > kMaxPayload) return TransferInWindow(address, from, nullptr, count);
  while (count > 0) {
    const uint32_t piece = std::min(count, kMaxPayload);
    Exchange(address, from, nullptr, piece);  // the reply only acknowledges the write
    address += piece;
    from += piece;
    count -= piece;
  }
}

void C_WinEDCL::Exchange(uint32_t address, const void* payload, void* destination, uint32_t n) {
  const uint32_t reply_bytes = payload != nullptr ? 0 : n;
  SendRequest(address, payload, n);
  if (ReceiveReply(destination, reply_bytes)) return;
  // The board expected another number: an earlier request was lost or
  // refused, so the board's number stayed behind ours. The refused request
  // was not carried out; it goes once more with the number the board gave.
  SendRequest(address, payload, n);
  if (!ReceiveReply(destination, reply_bytes)) Fail("WinEDCL: Invalid packet is received");
}

void C_WinEDCL::TransferInWindow(uint32_t address, const uint8_t* source, uint8_t* destination, uint32_t count) {
  const bool write = source != nullptr;
  const uint32_t pieces = (count + kMaxPayload - 1) / kMaxPayload;
  const auto bytes_of = [&](uint32_t piece) { return std::min(kMaxPayload, count - piece * kMaxPayload); };
  // Piece i in flight: its sequence number and whether it is answered, at
  // slot i % kLargestWindow.
  uint32_t sent[kLargestWindow] = {};
  bool answered[kLargestWindow] = {};
  uint32_t base = 0;         // first unanswered piece
  uint32_t next = 0;         // next piece to send
  uint32_t outstanding = 0;  // requests sent and not yet answered in any way
  uint32_t stale = 0;        // replies still due to requests sent before the last going back
  // After going back only the first unanswered piece goes out until it is
  // answered: the board refuses everything behind a lost request anyway, and
  // a loss that recurs with the window's own period cannot hit every round.
  bool probing = false;
  auto last_answer = Clock::now();
  auto last_send = last_answer;
  while (base < pieces) {
    while (next < pieces && next - base < (probing ? 1u : window_)) {
      const uint32_t offset = next * kMaxPayload;
      sent[next % kLargestWindow] = SendRequest(address + offset, write ? source + offset : nullptr, bytes_of(next));
      answered[next % kLargestWindow] = false;
      ++next;
      ++outstanding;
      last_send = Clock::now();
    }
    // Refusals and resends without an answer end too, at the same bound.
    const auto give_up = last_answer + std::chrono::milliseconds(kReadTimeoutMs);
    if (Clock::now() >= give_up) Fail("WinEDCL: Fail to receive packet");
    const auto resend = std::min(give_up, last_send + std::chrono::milliseconds(kResendAfterMs));
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    const int got = NextFrame(capture_, resend, &header, &data);
    if (got < 0) Fail("WinEDCL: Fail to receive packet");
    if (got == 0) {
      if (Clock::now() >= give_up) Fail("WinEDCL: Fail to receive packet");
      // Silence: a request or its reply was lost. What is still due is
      // taken as lost too, so that a refusal from here on is a fresh one.
      next = base;
      outstanding = 0;
      stale = 0;
      probing = true;
      continue;
    }
    const size_t length = std::min<size_t>(header->caplen, header->len);
    if (length < kPayloadOffset) Fail("WinEDCL: Invalid packet is received");
    const uint32_t control = LoadBigEndian32(data + kControlWordOffset);
    const uint32_t replied = control >> kSequenceShift;
    const bool refused = (control & kWriteOrRefused) != 0;
    if (outstanding > 0) --outstanding;
    const bool from_before = stale > 0;
    if (from_before) --stale;
    if (refused) {
      // The board expects `replied` and carried out nothing after it: send
      // again from the first unanswered piece with that number. A refusal
      // of a request sent before the last going back asks for nothing new.
      if (from_before) continue;
      sequence_ = Wrapped(replied);
      next = base;
      stale = outstanding;
      probing = true;
      continue;
    }
    uint32_t piece = base;
    while (piece < next && (sent[piece % kLargestWindow] != replied || answered[piece % kLargestWindow])) ++piece;
    if (piece == next) continue;  // the late answer of a request sent again since
    const uint32_t n = bytes_of(piece);
    if (!write) {
      if (length < kPayloadOffset + n) Fail("WinEDCL: Invalid packet is received");
      std::memcpy(destination + piece * kMaxPayload, data + kPayloadOffset, n);
    } else {
      // The board carries out requests only in sequence: the writes before
      // an answered one were carried out, whether or not their answers came.
      for (uint32_t earlier = base; earlier < piece; ++earlier) answered[earlier % kLargestWindow] = true;
    }
    answered[piece % kLargestWindow] = true;
    while (base < next && answered[base % kLargestWindow]) ++base;
    if (answered[piece % kLargestWindow] && piece < base) probing = false;
    last_answer = Clock::now();
  }
}

uint32_t C_WinEDCL::SendRequest(uint32_t address, const void* payload, uint32_t n) {
  // A closed link (a reset that could not reopen it, say) sends nothing.
  if (capture_ == nullptr || frame_ == nullptr) Fail("WinEDCL: Fail to send packet");
  StoreBigEndian32(frame_ + kAddressOffset, address);
  const uint32_t s = static_cast<uint32_t>(sequence_);
  sequence_ = Wrapped(s + 1);
  awaited_ = s & kSequenceMask;
  uint32_t control = (s & kSequenceMask) << kSequenceShift;
  if (payload != nullptr) control |= kWriteOrRefused;
  control |= (n & kCountMask) << kCountShift;
  StoreBigEndian32(frame_ + kControlWordOffset, control);
  size_t length = kHeaderLength;
  if (payload != nullptr) {
    std::memcpy(frame_ + kPayloadOffset, payload, n);
    length += n;
  }
  if (pcap_sendpacket(capture_, frame_, static_cast<int>(length)) != 0) Fail("WinEDCL: Fail to send packet");
  return awaited_;
}

bool C_WinEDCL::ReceiveReply(void* destination, uint32_t n) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
  for (;;) {
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    if (NextFrame(capture_, deadline, &header, &data) <= 0) Fail("WinEDCL: Fail to receive packet");
    // Only the bytes the capture holds may be read, whatever the wire length
    // says; a reply without its whole header and payload is refused, the
    // synchronising one too.
    const size_t length = std::min<size_t>(header->caplen, header->len);
    if (length < kPayloadOffset) Fail("WinEDCL: Invalid packet is received");
    const uint32_t control = LoadBigEndian32(data + kControlWordOffset);
    const uint32_t replied = control >> kSequenceShift;
    const bool refused = (control & kWriteOrRefused) != 0;

    if (sequence_ != 0 && !refused && replied != awaited_) {
      // The late acknowledgement of an earlier request that already timed
      // out: taking it would hand that request's bytes to this one.
      continue;
    }
    if (length < kPayloadOffset + n) Fail("WinEDCL: Invalid packet is received");
    if (sequence_ == 0) {
      // The synchronising reply, taken even when refused. An acknowledgement
      // means the board took number s and now expects s + 1; a negative
      // acknowledgement carries the number it expects.
      sequence_ = Wrapped(refused ? replied : replied + 1);
    } else if (refused) {
      // A negative acknowledgement carries the number the board expects;
      // from here on the requests carry it, so that one lost or refused
      // request does not make every later one refused as well.
      sequence_ = Wrapped(replied);
      if (replied != awaited_) return false;  // out of step: worth sending again
      Fail("WinEDCL: Invalid packet is received");
    }
    if (destination != nullptr && n > 0) std::memcpy(destination, data + kPayloadOffset, n);
    return true;
  }
}

pcap_t* C_WinEDCL::FindInterface(const uint8_t host_mac[6]) {
#ifdef _WIN32
  if (!tk::capture::Available()) return nullptr;  // no capture library: no interface
#endif
  char error[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* devices = nullptr;
  if (pcap_findalldevs(&devices, error) != 0) return nullptr;
  pcap_t* capture = nullptr;
  // The first device in list order that owns the host MAC and opens.
  for (const pcap_if_t* device = devices; device != nullptr && capture == nullptr; device = device->next) {
    if (tk::platform::DeviceHasHardwareAddress(device->name, host_mac)) capture = OpenAdapter(device->name);
  }
  pcap_freealldevs(devices);
  return capture;
}

unsigned C_WinEDCL::WindowFromText(const char* text) {
  if (text == nullptr) return 1;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value < 1 || value > kLargestWindow) return 1;
  return static_cast<unsigned>(value);
}

void C_WinEDCL::BuildFilterText(const uint8_t board_mac[6], uint16_t source_port, char (&text)[96]) {
  uint8_t port[2];
  std::memcpy(port, &source_port, 2);  // in wire order
  std::snprintf(text, sizeof text, "ether src %2X:%X:%X:%X:%X:%X and ip proto 17 and udp[2]=%u and udp[3]=%u",
                board_mac[0], board_mac[1], board_mac[2], board_mac[3], board_mac[4], board_mac[5],
                unsigned{port[0]}, unsigned{port[1]});
}
