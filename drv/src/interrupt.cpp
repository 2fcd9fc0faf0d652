// The end of a piece: the interrupt service routine recognises and
// acknowledges the board's interrupt, and the DPC checks the engine's status
// and either starts the next piece or completes the request. A stop that
// waited for the board in vain takes the request from them instead; the
// request in flight changes hands only under the interrupt's lock, so the
// request is completed exactly once, by whichever takes it first.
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

// Whether the board's PCI status shows an interrupt of its own.
bool BoardInterrupting(PDEVICE_EXTENSION extension) {
  UCHAR status = 0;
  return extension->BusInterface->GetBusData(extension->BusInterface->Context, PCI_WHICHSPACE_CONFIG, &status,
                                             board::kConfigStatusLow, 1) == 1 &&
         (status & board::kConfigInterruptStatus) != 0;
}

// Acknowledges the board's interrupt without waiting for its answer and
// drops its line.
void ClearInterrupt(PDEVICE_EXTENSION extension) {
  WriteRegister(extension, board::kInterruptAcknowledge, board::kAcknowledgeRequest);
  WriteRegister(extension, board::kInterruptControl,
                ReadRegister(extension, board::kInterruptControl) & ~board::kInterruptPending);
  WriteRegister(extension, board::kInterruptFlag, 0);
}

struct Piece {
  PDEVICE_EXTENSION extension;
  PIRP irp;
  BOOLEAN first;
  ULONG command;
};

BOOLEAN RunPieceLocked(PVOID context) {
  const auto* piece = static_cast<const Piece*>(context);
  PDEVICE_EXTENSION extension = piece->extension;
  if (piece->first) {
    extension->CurrentIrp = piece->irp;
    WriteBooleanRelease(&extension->TransferActive, TRUE);
  } else if (extension->CurrentIrp != piece->irp) {
    return FALSE;
  }
  extension->PieceUnanswered = FALSE;
  WriteRegister(extension, board::kDmaControl, piece->command);
  return TRUE;
}

struct Claim {
  PDEVICE_EXTENSION extension;
  PIRP irp;  // the request to take, or null for whichever is in flight; then the one taken
};

BOOLEAN OwnsTransferLocked(PVOID context) {
  const auto* claim = static_cast<const Claim*>(context);
  return claim->extension->CurrentIrp != nullptr && claim->extension->CurrentIrp == claim->irp;
}

// After a claim the service routine no longer queues a DPC for the request.
BOOLEAN ClaimTransferLocked(PVOID context) {
  auto* claim = static_cast<Claim*>(context);
  PDEVICE_EXTENSION extension = claim->extension;
  if (extension->CurrentIrp == nullptr || (claim->irp != nullptr && extension->CurrentIrp != claim->irp))
    return FALSE;
  claim->irp = extension->CurrentIrp;
  extension->CurrentIrp = nullptr;
  WriteBooleanRelease(&extension->TransferActive, FALSE);
  return TRUE;
}

BOOLEAN DismissStaleLocked(PVOID context) {
  auto* extension = static_cast<PDEVICE_EXTENSION>(context);
  if (ReadBooleanAcquire(&extension->TransferActive) || !BoardInterrupting(extension)) return FALSE;
  ClearInterrupt(extension);
  return TRUE;
}

// Ends the request taken from the interrupt path: its map registers go back,
// the queue moves on, and the request completes. DISPATCH_LEVEL. The count
// is taken first, as the next request may start inside IoStartNextPacket.
void EndTransfer(PDEVICE_EXTENSION extension, PIRP Irp, NTSTATUS status, ULONG bytesDone) {
  PDMA_ADAPTER adapter = extension->DmaAdapter;
  adapter->DmaOperations->FreeMapRegisters(adapter, extension->MapRegisterBase, extension->MapRegisterCount);
  IoStartNextPacket(extension->DeviceObject, FALSE);
  Irp->IoStatus.Status = status;
  Irp->IoStatus.Information = bytesDone;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  EndRequest(extension);
}

}  // namespace

BOOLEAN RunPiece(PDEVICE_EXTENSION extension, PIRP Irp, BOOLEAN first, BOOLEAN writeToDevice) {
  Piece piece{extension, Irp, first, writeToDevice ? board::kDmaRunWrite : board::kDmaRunRead};
  return KeSynchronizeExecution(extension->InterruptObject, RunPieceLocked, &piece);
}

void FailTransferInFlight(PDEVICE_EXTENSION extension) {
  PAGED_CODE();
  if (extension->InterruptObject == nullptr) return;
  Claim claim{extension, nullptr};
  const BOOLEAN claimed = KeSynchronizeExecution(extension->InterruptObject, ClaimTransferLocked, &claim);
  // A DPC queued before the claim may still be at the request's map
  // registers and descriptors; it gives up once it sees the claim.
  KeFlushQueuedDpcs();
  if (!claimed) return;
  // The board offers no way to stop its engine: the piece's late end, if it
  // ever comes, finds no transfer active and is only cleared.
  PIRP Irp = claim.irp;
  PDMA_ADAPTER adapter = extension->DmaAdapter;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  adapter->DmaOperations->FlushAdapterBuffers(adapter, Irp->MdlAddress, extension->MapRegisterBase,
                                              extension->CurrentVa, extension->PieceLength,
                                              IoGetCurrentIrpStackLocation(Irp)->MajorFunction == IRP_MJ_WRITE);
  // Like the requests the stop fails in the queue, it reports no bytes, even
  // if a DPC counted a piece before it saw the claim.
  EndTransfer(extension, Irp, STATUS_DEVICE_NOT_READY, 0);
  KeLowerIrql(old);
}

void DismissStaleInterrupt(PDEVICE_EXTENSION extension) {
  KeSynchronizeExecution(extension->InterruptObject, DismissStaleLocked, extension);
}

BOOLEAN InterruptService(PKINTERRUPT Interrupt, PVOID Context) {
  UNREFERENCED_PARAMETER(Interrupt);
  auto* extension = static_cast<PDEVICE_EXTENSION>(Context);
  if (extension->BusInterface == nullptr || !BoardInterrupting(extension)) return FALSE;
  if (!ReadBooleanAcquire(&extension->TransferActive)) {
    // The late end of a request that a stop failed: ours, but nobody's to serve.
    ClearInterrupt(extension);
    return TRUE;
  }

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
  UNREFERENCED_PARAMETER(DeviceObject);
  auto* extension = static_cast<PDEVICE_EXTENSION>(Context);
  Claim claim{extension, Irp};
  // A stop that took the request has failed it, or waits for this DPC to do so.
  if (!KeSynchronizeExecution(extension->InterruptObject, OwnsTransferLocked, &claim)) return;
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
    // Refused if a stop took the request meanwhile: the stop ends it.
    RunPiece(extension, Irp, FALSE, writeToDevice);
    return;
  }

  if (!KeSynchronizeExecution(extension->InterruptObject, ClaimTransferLocked, &claim)) return;
  EndTransfer(extension, Irp, status, extension->BytesDone);
}

}  // namespace tk40912pci
