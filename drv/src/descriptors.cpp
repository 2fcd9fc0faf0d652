// The DMA descriptor chain of one piece of a transfer.
#include "driver.h"

namespace tk40912pci {
namespace {

// Writes all eight words of descriptor i, then a barrier.
void WriteDescriptor(PDEVICE_EXTENSION extension, ULONG index, ULONG boardAddress, PHYSICAL_ADDRESS host,
                     ULONG control) {
  const ULONG words[8] = {boardAddress,
                          0,
                          host.u.LowPart,
                          static_cast<ULONG>(host.u.HighPart),
                          0,
                          control,
                          0,
                          board::DescriptorOffset(index + 1)};
  volatile ULONG* descriptor = extension->Registers + board::DescriptorOffset(index) / sizeof(ULONG);
  for (ULONG word = 0; word < 8; ++word) WRITE_REGISTER_ULONG(descriptor + word, words[word]);
  KeMemoryBarrier();
}

// Rewrites the control word of the piece's last descriptor: end of chain.
void MarkLast(PDEVICE_EXTENSION extension, ULONG index, ULONG length) {
  WriteRegister(extension, board::DescriptorOffset(index) + board::kWordControl * sizeof(ULONG),
                (length & board::kControlCountMask) | board::kControlLast);
}

}  // namespace

void BuildDescriptors(PDEVICE_EXTENSION extension, PMDL mdl, ULONG boardAddress, BOOLEAN writeToDevice) {
  ULONG remaining = extension->PieceLength;
  extension->PieceLength = 0;
  ULONG index = 0;
  ULONG lastLength = 0;
  PUCHAR va = extension->CurrentVa;
  while (remaining != 0 && index < board::kMaxDescriptors) {
    ULONG length = remaining < board::kMaxDescriptorBytes ? remaining : board::kMaxDescriptorBytes;
    PHYSICAL_ADDRESS host = extension->DmaAdapter->DmaOperations->MapTransfer(
        extension->DmaAdapter, mdl, extension->MapRegisterBase, va, &length, writeToDevice);
    if (length == 0) break;  // nothing mapped: end the piece here
    WriteDescriptor(extension, index, boardAddress + extension->PieceLength, host,
                    (length & board::kControlCountMask) | board::kControlChain);
    extension->PieceLength += length;
    va += length;
    remaining -= length;
    lastLength = length;
    ++index;
  }
  if (index != 0) MarkLast(extension, index - 1, lastLength);
  extension->DescriptorCount = index;
}

}  // namespace tk40912pci
