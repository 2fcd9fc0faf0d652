// C_WinEDCL: the EDCL link to a board. Memory read and write requests go out
// as raw UDP/IP frames on the host adapter that owns the host MAC address;
// the board's replies come back through a capture filter. Failures are
// std::runtime_error with a message beginning "WinEDCL: "; the load library
// compares these texts, so they must not change.
#pragma once

#include "pcap_api.h"

#include <cstddef>
#include <cstdint>

class C_WinEDCL {
 public:
  static constexpr size_t kHeaderLength = 52;
  static constexpr uint32_t kMaxPayload = 456;  // 114 words of 32 bits
  static constexpr size_t kFrameBufferSize = kHeaderLength + kMaxPayload;
  static constexpr int kSnapshotLength = 65536;
  static constexpr int kReadTimeoutMs = 1000;
  static constexpr bpf_u_int32 kFilterNetmask = 0x00FFFFFF;
  // Requests a transfer may keep in flight (TK40912_EDCL_WINDOW, 1 to 16;
  // unset or anything else: 1, one request at a time).
  static constexpr unsigned kLargestWindow = 16;
  static constexpr const char* kWindowVariable = "TK40912_EDCL_WINDOW";
  // With more than one request in flight, a window that gets no frame for
  // this long is sent again from its first unanswered request; after
  // kReadTimeoutMs without progress the transfer fails.
  static constexpr int kResendAfterMs = kReadTimeoutMs / 4;

  // Offsets in a request or reply frame.
  static constexpr size_t kControlWordOffset = 44;
  static constexpr size_t kAddressOffset = 48;
  static constexpr size_t kPayloadOffset = 52;

  C_WinEDCL() = default;
  virtual ~C_WinEDCL();
  C_WinEDCL(const C_WinEDCL&) = delete;
  C_WinEDCL& operator=(const C_WinEDCL&) = delete;

  // Opens the adapter that owns host_mac and synchronises the sequence number
  // with the board. The port fields hold the two bytes that go on the wire
  // (network byte order in memory). Closes an open link first; on failure the
  // object is left closed.
  void Open(const uint8_t host_mac[6], uint16_t source_port, const uint8_t board_mac[6],
            uint16_t destination_port);
  void Close() noexcept;
  bool IsOpen() const noexcept { return capture_ != nullptr; }

  // Moves [address, address + count) in pieces of at most 456 bytes. With a
  // window of 1 each piece waits for its reply; with a larger one up to that
  // many pieces are in flight, and a refusal or a silence goes back to the
  // first unanswered piece and sends again from there, as the board expects
  // (it carries out requests only in sequence). Either way a transfer returns
  // when every piece is answered. A count of 0 sends nothing. Errors leave
  // the link open.
  void ReadBlock(uint32_t address, void* destination, uint32_t count);
  void WriteBlock(uint32_t address, const void* source, uint32_t count);

  // The reply filter for a board MAC and the host's source port field.
  static void BuildFilterText(const uint8_t board_mac[6], uint16_t source_port, char (&text)[96]);
  // The window a value of TK40912_EDCL_WINDOW asks for (null: unset).
  static unsigned WindowFromText(const char* text);
  unsigned window() const noexcept { return window_; }

 private:
  // One piece: its request and reply, sent once more when the board refused
  // it because it expected another sequence number.
  void Exchange(uint32_t address, const void* payload, void* destination, uint32_t n);
  // Returns the request's sequence number.
  uint32_t SendRequest(uint32_t address, const void* payload, uint32_t n);
  // The transfer with more than one piece in flight.
  void TransferInWindow(uint32_t address, const uint8_t* source, uint8_t* destination, uint32_t count);
  // True when the reply is taken. False for a negative acknowledgement that
  // named another number than the request's (the counter now holds the
  // board's number); any other failure throws.
  bool ReceiveReply(void* destination, uint32_t n);
  static pcap_t* FindInterface(const uint8_t host_mac[6]);

  pcap_t* capture_ = nullptr;
  uint8_t* frame_ = nullptr;  // kFrameBufferSize bytes while open
  int32_t sequence_ = 0;      // low 14 bits: sequence number of the next request
  uint32_t awaited_ = 0;      // sequence number of the request last sent
  unsigned window_ = 1;
};
