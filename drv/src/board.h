// The board's registers and DMA descriptor format as the driver programs them.
// Offsets are byte offsets in the register region.
#pragma once

#include "tk_kernel/wdm.h"

namespace tk40912pci::board {

inline constexpr ULONG kInterruptFlag = 0x60054;
inline constexpr ULONG kDescriptorTable = 0x68000;
inline constexpr ULONG kDescriptorSize = 32;
inline constexpr ULONG kMaxDescriptors = 1024;
inline constexpr ULONG kInterruptControl = 0xCB018;
inline constexpr ULONG kInterruptPending = 0x100;
inline constexpr ULONG kInterruptAcknowledge = 0xCB020;
inline constexpr ULONG kAcknowledgeRequest = 2;
inline constexpr ULONG kAcknowledgeDone = 4;
inline constexpr ULONG kDmaControl = 0xDE000;
inline constexpr ULONG kDmaRunWrite = 1;  // host to board
inline constexpr ULONG kDmaRunRead = 3;   // board to host
inline constexpr ULONG kDmaDescriptorAddress = 0xDE004;
inline constexpr ULONG kDmaSetup = 0xDE0A4;
inline constexpr ULONG kDmaSetupValue = 0x101;
inline constexpr ULONG kDmaStatus[4] = {0xDE0AC, 0xDE0B0, 0xDE0B4, 0xDE0B8};

// Descriptor words.
inline constexpr ULONG kWordControl = 5;
inline constexpr ULONG kWordCompletion = 6;
inline constexpr ULONG kControlCountMask = 0xFFFFFF;
inline constexpr ULONG kControlChain = 0x20000000;
inline constexpr ULONG kControlLast = 0x01000000;
inline constexpr ULONG kCompletionMask = 0xFFFFFF;
inline constexpr ULONG kCompletionDone = 0x010000;
// The count field has 24 bits, so 16 MiB would read as 0: a descriptor
// carries at most 16 MiB less one page.
inline constexpr ULONG kMaxDescriptorBytes = 0x1000000 - PAGE_SIZE;

constexpr ULONG DescriptorOffset(ULONG index) { return kDescriptorTable + kDescriptorSize * index; }

// PCI configuration space.
inline constexpr ULONG kConfigStatusLow = 6;
inline constexpr UCHAR kConfigInterruptStatus = 0x08;
inline constexpr ULONG kConfigHeaderLength = 64;

}  // namespace tk40912pci::board
