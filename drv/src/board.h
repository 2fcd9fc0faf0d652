// The board's registers and DMA descriptor format as the driver programs them,
// by the driver's names; the values are the PCI function's, in
// tk40912/pci_function.h. Offsets are byte offsets in the register region.
#pragma once

#include "tk40912/pci_function.h"
#include "tk_kernel/wdm.h"

namespace tk40912pci::board {

inline constexpr ULONG kInterruptFlag = TK_PCI_INTERRUPT_FLAG;
inline constexpr ULONG kDescriptorTable = TK_PCI_DESCRIPTOR_TABLE;
inline constexpr ULONG kDescriptorSize = TK_PCI_DESCRIPTOR_SIZE;
inline constexpr ULONG kMaxDescriptors = TK_PCI_DESCRIPTOR_COUNT;
inline constexpr ULONG kInterruptControl = TK_PCI_INTERRUPT_CONTROL;
inline constexpr ULONG kInterruptPending = TK_PCI_INTERRUPT_PENDING;
inline constexpr ULONG kInterruptAcknowledge = TK_PCI_INTERRUPT_ACKNOWLEDGE;
inline constexpr ULONG kAcknowledgeRequest = TK_PCI_ACKNOWLEDGE_REQUEST;
inline constexpr ULONG kAcknowledgeDone = TK_PCI_ACKNOWLEDGE_DONE;
inline constexpr ULONG kDmaControl = TK_PCI_DMA_CONTROL;
inline constexpr ULONG kDmaRunWrite = TK_PCI_DMA_RUN_TO_BOARD;
inline constexpr ULONG kDmaRunRead = TK_PCI_DMA_RUN_TO_HOST;
inline constexpr ULONG kDmaDescriptorAddress = TK_PCI_DMA_DESCRIPTOR_ADDRESS;
inline constexpr ULONG kDmaSetup = TK_PCI_DMA_SETUP;
inline constexpr ULONG kDmaSetupValue = TK_PCI_DMA_SETUP_VALUE;
inline constexpr ULONG kDmaStatus[TK_PCI_DMA_STATUS_COUNT] = {TK_PCI_DMA_STATUS0, TK_PCI_DMA_STATUS0 + 4,
                                                          TK_PCI_DMA_STATUS0 + 8, TK_PCI_DMA_STATUS0 + 12};

// Descriptor words.
inline constexpr ULONG kWordControl = TK_PCI_WORD_CONTROL;
inline constexpr ULONG kWordCompletion = TK_PCI_WORD_COMPLETION;
inline constexpr ULONG kControlCountMask = TK_PCI_CONTROL_COUNT_MASK;
inline constexpr ULONG kControlChain = TK_PCI_CONTROL_CHAIN;
inline constexpr ULONG kControlLast = TK_PCI_CONTROL_LAST;
inline constexpr ULONG kCompletionMask = TK_PCI_COMPLETION_MASK;
inline constexpr ULONG kCompletionDone = TK_PCI_COMPLETION_DONE;
// The count field has 24 bits, so 16 MiB would read as 0: a descriptor
// carries at most 16 MiB less one page.
inline constexpr ULONG kMaxDescriptorBytes = TK_PCI_CONTROL_COUNT_MASK + 1 - PAGE_SIZE;

constexpr ULONG DescriptorOffset(ULONG index) { return kDescriptorTable + kDescriptorSize * index; }

// PCI configuration space.
inline constexpr ULONG kConfigStatusLow = TK_PCI_CONFIG_STATUS_LOW;
inline constexpr UCHAR kConfigInterruptStatus = TK_PCI_CONFIG_INTERRUPT_STATUS;
inline constexpr ULONG kConfigHeaderLength = TK_PCI_CONFIG_LENGTH;

}  // namespace tk40912pci::board
