// Reads and writes: the checks of position and length against the DMA
// windows, queueing, the start of a transfer once the DMA adapter has given
// the request its map registers, and the count of requests that a stop of
// the board waits for.
#include "driver.h"

namespace tk40912pci {
namespace {

struct Window {
  ULONG first;
  ULONG end;  // exclusive
};

// Rows 1 and 2, also used for rows 3 and 4 after subtracting 0x60000000.
constexpr Window kCentralRows[] = {{0x00000000, 0x00080000}, {0x00100000, 0x20000000}};
// Rows 5 to 7, relative to the base of a cluster window.
constexpr Window kClusterRows[] = {{0x00000000, 0x00040000}, {0x00100000, 0x00300000}, {0x00300000, 0x20000000}};

template <size_t N>
bool InOneRow(const Window (&rows)[N], ULONG position, ULONG length) {
  for (const Window& row : rows)
    if (position >= row.first && static_cast<ULONG64>(position) + length <= row.end) return true;
  return false;
}

}  // namespace

bool InTransferWindow(ULONG position, ULONG length) {
  if (position >= 0x80000000) return InOneRow(kClusterRows, position & 0x1FFFFFFF, length);
  if (position >= 0x60000000) return InOneRow(kCentralRows, position - 0x60000000, length);
  if (position < 0x20000000) return InOneRow(kCentralRows, position, length);
  return false;
}

NTSTATUS CheckTransfer(LONGLONG byteOffset, ULONG length) {
  const auto offset = static_cast<ULONG64>(byteOffset);
  if ((offset >> 32) != 0) return STATUS_INVALID_PARAMETER;
  const auto position = static_cast<ULONG>(offset);
  if (position % 4 != 0 || length == 0 || length % 4 != 0) return STATUS_INVALID_PARAMETER;
  return InTransferWindow(position, length) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

void ResumeRequests(PDEVICE_EXTENSION extension) {
  KeClearEvent(&extension->Idle);
  InterlockedIncrement(&extension->Outstanding);  // the started board's own count
  WriteBooleanRelease(&extension->Stopping, FALSE);
}

void EndRequest(PDEVICE_EXTENSION extension) {
  if (InterlockedDecrement(&extension->Outstanding) == 0) KeSetEvent(&extension->Idle, IO_NO_INCREMENT, FALSE);
}

LONGLONG DrainWait = kDrainWait;

// New requests are failed from now on, the queued ones as they come to
// StartIo; the one in flight ends as the board ends it, or, if the board
// has not ended it within the bound, is failed here. Only then may the
// hardware go: a request left in the queue or in flight when the adapter
// and the interrupt are released would never complete, and every later one
// would wait behind it.
void DrainRequests(PDEVICE_EXTENSION extension) {
  PAGED_CODE();
  if (ReadBooleanAcquire(&extension->Stopping)) return;  // never started, or already stopped
  WriteBooleanRelease(&extension->Stopping, TRUE);
  KeMemoryBarrier();
  EndRequest(extension);
  LARGE_INTEGER timeout;
  timeout.QuadPart = -DrainWait;
  if (KeWaitForSingleObject(&extension->Idle, Executive, KernelMode, FALSE, &timeout) != STATUS_TIMEOUT) return;
  FailTransferInFlight(extension);
  // What is left ends at once: the queue was failed behind the request.
  KeWaitForSingleObject(&extension->Idle, Executive, KernelMode, FALSE, &timeout);
}

NTSTATUS DispatchReadWrite(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PAGED_CODE();
  auto* extension = static_cast<PDEVICE_EXTENSION>(DeviceObject->DeviceExtension);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  // Read and Write parameters share one layout.
  NTSTATUS status = CheckTransfer(stack->Parameters.Read.ByteOffset.QuadPart, stack->Parameters.Read.Length);
  // A board that is not started (or was stopped) has nothing to run the transfer on.
  if (NT_SUCCESS(status) && (extension->Registers == nullptr || extension->DmaAdapter == nullptr ||
                             extension->InterruptObject == nullptr || Irp->MdlAddress == nullptr))
    status = STATUS_DEVICE_NOT_READY;
  if (NT_SUCCESS(status)) {
    // Counted before the stop is looked at: a stop that began earlier is
    // seen here, one that begins later waits for this request.
    InterlockedIncrement(&extension->Outstanding);
    KeMemoryBarrier();
    if (ReadBooleanAcquire(&extension->Stopping)) {
      EndRequest(extension);
      status = STATUS_DEVICE_NOT_READY;
    }
  }
  if (!NT_SUCCESS(status)) {
    Irp->IoStatus.Status = status;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return status;
  }
  IoMarkIrpPending(Irp);
  IoStartPacket(DeviceObject, Irp, nullptr, nullptr);
  return STATUS_PENDING;
}

void StartIo(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  auto* extension = static_cast<PDEVICE_EXTENSION>(DeviceObject->DeviceExtension);
  if (ReadBooleanAcquire(&extension->Stopping)) {
    // Queued before the board began to stop: failed, and the queue moves on.
    IoStartNextPacket(DeviceObject, FALSE);
    Irp->IoStatus.Status = STATUS_DEVICE_NOT_READY;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    EndRequest(extension);
    return;
  }
  PMDL mdl = Irp->MdlAddress;
  extension->CurrentVa = static_cast<PUCHAR>(MmGetMdlVirtualAddress(mdl));
  extension->BytesDone = 0;
  extension->BytesRemaining = MmGetMdlByteCount(mdl);
  extension->PieceLength = MmGetMdlByteCount(mdl);

  ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(extension->CurrentVa, MmGetMdlByteCount(mdl));
  if (pages > extension->MapRegisterLimit) {
    // The first piece ends on a page boundary; the later ones start on one.
    pages = extension->MapRegisterLimit;
    extension->PieceLength = pages * PAGE_SIZE - BYTE_OFFSET(extension->CurrentVa);
  }
  extension->MapRegisterCount = pages;

  NTSTATUS status = extension->DmaAdapter->DmaOperations->AllocateAdapterChannel(
      extension->DmaAdapter, DeviceObject, pages, AdapterControl, extension);
  if (!NT_SUCCESS(status)) {
    IoStartNextPacket(DeviceObject, FALSE);
    Irp->IoStatus.Status = status;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    EndRequest(extension);
  }
}

IO_ALLOCATION_ACTION AdapterControl(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID MapRegisterBase, PVOID Context) {
  UNREFERENCED_PARAMETER(DeviceObject);
  auto* extension = static_cast<PDEVICE_EXTENSION>(Context);
  extension->MapRegisterBase = MapRegisterBase;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const BOOLEAN writeToDevice = stack->MajorFunction == IRP_MJ_WRITE;
  BuildDescriptors(extension, Irp->MdlAddress, stack->Parameters.Read.ByteOffset.u.LowPart, writeToDevice);
  WriteRegister(extension, board::kDmaSetup, board::kDmaSetupValue);
  WriteRegister(extension, board::kDmaDescriptorAddress, board::kDescriptorTable);
  RunPiece(extension, Irp, TRUE, writeToDevice);
  return DeallocateObjectKeepRegisters;
}

}  // namespace tk40912pci
