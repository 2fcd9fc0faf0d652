// The TK409.12 PCI function as the hardware defines it: region sizes, the
// register map of the register region, the DMA descriptor format and the
// configuration space. Offsets are byte offsets in the register region.
#pragma once

#include <cstdint>

namespace tk::sim::hw {

inline constexpr std::uint32_t kRegisterRegionLength = 0x100000;  // 1 MiB
inline constexpr std::uint32_t kApertureLength = 0x4000000;       // 64 MiB
inline constexpr unsigned kRegisterRegion = 0;                    // region numbers
inline constexpr unsigned kApertureRegion = 1;

inline constexpr std::uint32_t kApertureBase = 0xDC848;

// Interrupt logic.
inline constexpr std::uint32_t kInterruptFlag = 0x60054;       // non-zero once the board has signalled
inline constexpr std::uint32_t kInterruptControl = 0xCB018;
inline constexpr std::uint32_t kInterruptPending = 0x100;      // bit 8 of the control register
inline constexpr std::uint32_t kInterruptAcknowledge = 0xCB020;
inline constexpr std::uint32_t kAcknowledgeRequest = 2;        // written by the host
inline constexpr std::uint32_t kAcknowledgeDone = 4;           // set by the board in answer

// DMA engine.
inline constexpr std::uint32_t kDmaControl = 0xDE000;
inline constexpr std::uint32_t kDmaRunToBoard = 1;    // host to board
inline constexpr std::uint32_t kDmaRunToHost = 3;     // board to host
inline constexpr std::uint32_t kDmaDescriptorAddress = 0xDE004;
inline constexpr std::uint32_t kDmaSetup = 0xDE0A4;
inline constexpr std::uint32_t kDmaStatus[4] = {0xDE0AC, 0xDE0B0, 0xDE0B4, 0xDE0B8};
// Low halves of status register 0 after a failed piece.
inline constexpr std::uint32_t kStatusBusError = 0x0001;     // a host or board address did not decode
inline constexpr std::uint32_t kStatusChainError = 0x0002;   // a descriptor outside the table, or no end
inline constexpr std::uint32_t kStatusInjectedError = 0x0080;

// Descriptor table: 1024 descriptors of eight 32-bit words.
inline constexpr std::uint32_t kDescriptorTable = 0x68000;
inline constexpr std::uint32_t kDescriptorSize = 32;
inline constexpr std::uint32_t kDescriptorCount = 1024;
inline constexpr std::uint32_t kDescriptorTableEnd = kDescriptorTable + kDescriptorSize * kDescriptorCount;
inline constexpr unsigned kWordBoardAddress = 0;
inline constexpr unsigned kWordHostLow = 2;
inline constexpr unsigned kWordHostHigh = 3;
inline constexpr unsigned kWordControl = 5;
inline constexpr unsigned kWordCompletion = 6;
inline constexpr unsigned kWordNext = 7;
inline constexpr std::uint32_t kControlCountMask = 0x00FFFFFF;
inline constexpr std::uint32_t kControlLast = 0x01000000;
inline constexpr std::uint32_t kControlChain = 0x20000000;
inline constexpr std::uint32_t kCompletionDone = 0x010000;
inline constexpr std::uint32_t kCompletionFailed = 0x020000;

// Configuration space.
inline constexpr std::uint32_t kConfigSpaceLength = 64;
inline constexpr std::uint16_t kVendorId = 0x5A3E;
inline constexpr std::uint16_t kDeviceId = 0x0001;
inline constexpr std::uint32_t kConfigStatusLow = 6;
inline constexpr std::uint8_t kConfigInterruptStatus = 0x08;

}  // namespace tk::sim::hw
