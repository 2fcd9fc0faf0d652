// The TK409.12 PCI function as the simulated hardware names it: region sizes,
// the register map of the register region, the DMA descriptor format and the
// configuration space, with the values of tk40912/pci_function.h, which the
// driver programs too; and what only this board model adds (its status bits
// and identity). Offsets are byte offsets in the register region.
#pragma once

#include <cstdint>

#include "tk40912/pci_function.h"

namespace tk::sim::hw {

inline constexpr std::uint32_t kRegisterRegionLength = TK_PCI_REGISTER_REGION_LENGTH;
inline constexpr std::uint32_t kApertureLength = TK_PCI_APERTURE_LENGTH;
inline constexpr unsigned kRegisterRegion = 0;                    // region numbers
inline constexpr unsigned kApertureRegion = 1;

inline constexpr std::uint32_t kApertureBase = TK_PCI_APERTURE_BASE;

// Interrupt logic.
inline constexpr std::uint32_t kInterruptFlag = TK_PCI_INTERRUPT_FLAG;
inline constexpr std::uint32_t kInterruptControl = TK_PCI_INTERRUPT_CONTROL;
inline constexpr std::uint32_t kInterruptPending = TK_PCI_INTERRUPT_PENDING;
inline constexpr std::uint32_t kInterruptAcknowledge = TK_PCI_INTERRUPT_ACKNOWLEDGE;
inline constexpr std::uint32_t kAcknowledgeRequest = TK_PCI_ACKNOWLEDGE_REQUEST;
inline constexpr std::uint32_t kAcknowledgeDone = TK_PCI_ACKNOWLEDGE_DONE;

// DMA engine.
inline constexpr std::uint32_t kDmaControl = TK_PCI_DMA_CONTROL;
inline constexpr std::uint32_t kDmaRunToBoard = TK_PCI_DMA_RUN_TO_BOARD;
inline constexpr std::uint32_t kDmaRunToHost = TK_PCI_DMA_RUN_TO_HOST;
inline constexpr std::uint32_t kDmaDescriptorAddress = TK_PCI_DMA_DESCRIPTOR_ADDRESS;
inline constexpr std::uint32_t kDmaSetup = TK_PCI_DMA_SETUP;
inline constexpr std::uint32_t kDmaStatus[TK_PCI_DMA_STATUS_COUNT] = {TK_PCI_DMA_STATUS0, TK_PCI_DMA_STATUS0 + 4,
                                                                 TK_PCI_DMA_STATUS0 + 8, TK_PCI_DMA_STATUS0 + 12};
// Low halves of status register 0 after a failed piece.
inline constexpr std::uint32_t kStatusBusError = 0x0001;     // a host or board address did not decode
inline constexpr std::uint32_t kStatusChainError = 0x0002;   // a descriptor outside the table, or no end
inline constexpr std::uint32_t kStatusInjectedError = 0x0080;

// Descriptor table: 1024 descriptors of eight 32-bit words.
inline constexpr std::uint32_t kDescriptorTable = TK_PCI_DESCRIPTOR_TABLE;
inline constexpr std::uint32_t kDescriptorSize = TK_PCI_DESCRIPTOR_SIZE;
inline constexpr std::uint32_t kDescriptorCount = TK_PCI_DESCRIPTOR_COUNT;
inline constexpr std::uint32_t kDescriptorTableEnd = kDescriptorTable + kDescriptorSize * kDescriptorCount;
inline constexpr unsigned kWordBoardAddress = TK_PCI_WORD_BOARD_ADDRESS;
inline constexpr unsigned kWordHostLow = TK_PCI_WORD_HOST_LOW;
inline constexpr unsigned kWordHostHigh = TK_PCI_WORD_HOST_HIGH;
inline constexpr unsigned kWordControl = TK_PCI_WORD_CONTROL;
inline constexpr unsigned kWordCompletion = TK_PCI_WORD_COMPLETION;
inline constexpr unsigned kWordNext = TK_PCI_WORD_NEXT;
inline constexpr std::uint32_t kControlCountMask = TK_PCI_CONTROL_COUNT_MASK;
inline constexpr std::uint32_t kControlLast = TK_PCI_CONTROL_LAST;
inline constexpr std::uint32_t kControlChain = TK_PCI_CONTROL_CHAIN;
inline constexpr std::uint32_t kCompletionDone = TK_PCI_COMPLETION_DONE;
inline constexpr std::uint32_t kCompletionFailed = TK_PCI_COMPLETION_FAILED;

// Configuration space.
inline constexpr std::uint32_t kConfigSpaceLength = TK_PCI_CONFIG_LENGTH;
inline constexpr std::uint16_t kVendorId = 0x5A3E;
inline constexpr std::uint16_t kDeviceId = 0x0001;
inline constexpr std::uint32_t kConfigStatusLow = TK_PCI_CONFIG_STATUS_LOW;
inline constexpr std::uint8_t kConfigInterruptStatus = TK_PCI_CONFIG_INTERRUPT_STATUS;

}  // namespace tk::sim::hw
