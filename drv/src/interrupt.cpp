// The end of a piece: the interrupt service routine recognises and
// acknowledges the board's interrupt, and the DPC checks the engine's status
// and either starts the next piece or completes the request.
#include "driver.h"

namespace tk40912pci {
namespace {

// Polls a register until one of the bits reads set; false if the board does
// not answer within the bound.
bool WaitForBits(PDEVICE_EXTENSION extension, ULONG offset, ULONG bits) {
  for (ULONG poll = 0; poll < kHandshakePolls; ++poll) {
    if (ReadRegister(extension, offset) & bits) return true;
    KeStallExecutionProcessor(1);
  }
  return (ReadRegister(extension, offset) & bits) != 0;
}

NTSTATUS PieceStatus(PDEVICE_EXTENSION extension) {
  if (extension->PieceUnanswered) return STATUS_IO_TIMEOUT;
  if (extension->DescriptorCount == 0) return STATUS_UNSUCCESSFUL;
  const ULONG completion = ReadRegister(
      extension, board::DescriptorOffset(extension->DescriptorCount - 1) + board::kWordCompletion * sizeof(ULONG));
  if ((completion & board::kCompletionMask) != board::kCompletionDone) return STATUS_UNSUCCESSFUL;
  for (ULONG status : board::kDmaStatus)
    if ((ReadRegister(extension, status) & 0xFFFF) != 0) return STATUS_UNSUCCESSFUL;
  return STATUS_SUCCESS;
}

}  // namespace

BOOLEAN InterruptService(PKINTERRUPT Interrupt, PVOID Context) {
  UNREFERENCED_PARAMETER(Interrupt);
  auto* extension = static_cast<PDEVICE_EXTENSION>(Context);
  if (!ReadBooleanAcquire(&extension->TransferActive) || extension->BusInterface == nullptr) return FALSE;

  UCHAR status = 0;
  if (extension->BusInterface->GetBusData(extension->BusInterface->Context, PCI_WHICHSPACE_CONFIG, &status,
                                          board::kConfigStatusLow, 1) != 1 ||
      (status & board::kConfigInterruptStatus) == 0)
    return FALSE;

  // Both waits are bounded: a board that does not answer fails the piece
  // instead of holding the processor at device level for ever.
  bool answered = WaitForBits(extension, board::kInterruptFlag, 0xFFFFFFFF);
  WriteRegister(extension, board::kInterruptAcknowledge, board::kAcknowledgeRequest);
  answered = WaitForBits(extension, board::kInterruptAcknowledge, board::kAcknowledgeDone) && answered;
  WriteRegister(extension, board::kInterruptControl,
                ReadRegister(extension, board::kInterruptControl) & ~board::kInterruptPending);
  WriteRegister(extension, board::kInterruptFlag, 0);
  extension->PieceUnanswered = answered ? FALSE : TRUE;

  IoRequestDpc(extension->DeviceObject, extension->CurrentIrp, extension);
  return TRUE;
}

void DpcForIsr(PKDPC Dpc, PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  UNREFERENCED_PARAMETER(Dpc);
  auto* extension = static_cast<PDEVICE_EXTENSION>(Context);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const BOOLEAN writeToDevice = stack->MajorFunction == IRP_MJ_WRITE;
  PDMA_ADAPTER adapter = extension->DmaAdapter;

  adapter->DmaOperations->FlushAdapterBuffers(adapter, Irp->MdlAddress, extension->MapRegisterBase,
                                              extension->CurrentVa, extension->PieceLength, writeToDevice);
  extension->BytesRemaining -= extension->PieceLength;
  extension->BytesDone += extension->PieceLength;
  const NTSTATUS status = PieceStatus(extension);

  if (extension->BytesRemaining != 0 && NT_SUCCESS(status)) {
    extension->CurrentVa += extension->PieceLength;
    extension->PieceLength = extension->BytesRemaining;
    if (ADDRESS_AND_SIZE_TO_SPAN_PAGES(extension->CurrentVa, extension->BytesRemaining) >
        extension->MapRegisterCount)
      extension->PieceLength = extension->MapRegisterCount * PAGE_SIZE - BYTE_OFFSET(extension->CurrentVa);
    BuildDescriptors(extension, Irp->MdlAddress, stack->Parameters.Read.ByteOffset.u.LowPart + extension->BytesDone,
                     writeToDevice);
    extension->PieceUnanswered = FALSE;
    WriteRegister(extension, board::kDmaControl, writeToDevice ? board::kDmaRunWrite : board::kDmaRunRead);
    return;
  }

  // The next request may start inside IoStartNextPacket: keep this one's count.
  const ULONG bytesDone = extension->BytesDone;
  adapter->DmaOperations->FreeMapRegisters(adapter, extension->MapRegisterBase, extension->MapRegisterCount);
  WriteBooleanRelease(&extension->TransferActive, FALSE);
  IoStartNextPacket(DeviceObject, FALSE);
  Irp->IoStatus.Status = status;
  Irp->IoStatus.Information = bytesDone;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  EndRequest(extension);
}

}  // namespace tk40912pci
