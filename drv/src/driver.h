// Inner declarations of tk40912pci: the per-board device extension and the
// driver's routines, shared by its source files (and its tests).
#pragma once

#include "board.h"
#include "tk40912pci/tk40912pci.h"
#include "tk_kernel/wdm.h"

namespace tk40912pci {

inline constexpr ULONG kPoolTag = 0x6B546B54;  // "TkTk"
inline constexpr SIZE_T kDeviceNameChars = 21;
inline constexpr SIZE_T kSymbolicLinkChars = 25;

struct DEVICE_EXTENSION {
  PDEVICE_OBJECT DeviceObject;
  PDEVICE_OBJECT LowerDeviceObject;
  PDEVICE_OBJECT PhysicalDeviceObject;
  ULONG DeviceNumber;
  UNICODE_STRING SymbolicLinkName;
  WCHAR SymbolicLinkBuffer[kSymbolicLinkChars];
  PHYSICAL_ADDRESS RegisterRegionAddress;
  PHYSICAL_ADDRESS ApertureAddress;
  volatile ULONG* Registers;  // non-cached mapping of the register region
  volatile ULONG* Aperture;   // non-cached mapping of the aperture
  BUS_INTERFACE_STANDARD* BusInterface;
  PKINTERRUPT InterruptObject;
  BOOLEAN TransferActive;
  PDMA_ADAPTER DmaAdapter;
  ULONG MapRegisterLimit;
  // Transfer state of the current request.
  ULONG MapRegisterCount;
  ULONG BytesDone;
  ULONG PieceLength;
  ULONG BytesRemaining;
  PUCHAR CurrentVa;
  PVOID MapRegisterBase;
  // The request in flight; read and cleared only with the interrupt's lock
  // held, so that exactly one of the DPC and a stop ends it.
  PIRP CurrentIrp;
  ULONG DescriptorCount;
  BOOLEAN PieceUnanswered;  // the board did not answer the interrupt handshake in time
  // Read and write requests that are queued or in flight, plus one while the
  // board is started; Idle is set when the count falls to 0 (a stop waits for that).
  LONG volatile Outstanding;
  KEVENT Idle;
  BOOLEAN Stopping;  // a stop or removal is under way: requests are failed
};
using PDEVICE_EXTENSION = DEVICE_EXTENSION*;

// How long the interrupt service routine polls the board for each step of the
// handshake before it gives the piece up: kHandshakePolls polls, a microsecond apart.
inline constexpr ULONG kHandshakePolls = 10000;

// How long a stop waits for the request in flight to end before it fails it
// and releases the hardware, in 100 ns units (10 s). DrainWait holds the bound
// in use; it is kDrainWait unless a test shortens it before boards start.
inline constexpr LONGLONG kDrainWait = 10LL * 1000 * 1000 * 10;
extern LONGLONG DrainWait;

// Driver-wide device counter; the next board gets the incremented value.
extern LONG volatile DeviceCounter;

// Entry and lifecycle (lifecycle.cpp, pnp.cpp, hardware.cpp, bus_interface.cpp).
DRIVER_UNLOAD DriverUnload;
DRIVER_ADD_DEVICE AddDevice;
DRIVER_DISPATCH DispatchCreateClose;
DRIVER_DISPATCH DispatchPnp;
NTSTATUS SetBoardNumber(PDEVICE_EXTENSION extension, BOOLEAN set);
NTSTATUS ConfigureHardware(PDEVICE_EXTENSION extension, PCM_RESOURCE_LIST translated);
NTSTATUS ReleaseHardware(PDEVICE_EXTENSION extension);
NTSTATUS GetBusInterface(PDEVICE_EXTENSION extension);
void ReleaseBusInterface(PDEVICE_EXTENSION extension);

// I/O path (read_write.cpp, descriptors.cpp, interrupt.cpp, device_control.cpp).
DRIVER_DISPATCH DispatchReadWrite;
DRIVER_DISPATCH DispatchDeviceControl;
DRIVER_STARTIO StartIo;
DRIVER_CONTROL AdapterControl;
KSERVICE_ROUTINE InterruptService;
IO_DPC_ROUTINE DpcForIsr;
void BuildDescriptors(PDEVICE_EXTENSION extension, PMDL mdl, ULONG boardAddress, BOOLEAN writeToDevice);
// Hands the engine a piece of the request `Irp` with the interrupt's lock
// held; the first piece makes it the request in flight. FALSE when a stop has
// taken the request meanwhile: the engine is left alone.
BOOLEAN RunPiece(PDEVICE_EXTENSION extension, PIRP Irp, BOOLEAN first, BOOLEAN writeToDevice);
// For a stop whose wait for the board ran out: takes the request in flight
// from the interrupt path, gives back its map registers and fails it with
// STATUS_DEVICE_NOT_READY, as the stop fails the queued ones. PASSIVE_LEVEL,
// with the interrupt still connected.
void FailTransferInFlight(PDEVICE_EXTENSION extension);
// Clears an end of piece that the board signalled for a request no longer in
// flight (one a stop failed), so that it cannot pass for the next one's.
void DismissStaleInterrupt(PDEVICE_EXTENSION extension);
// Requests counted from dispatch to completion, and the stop that waits for
// them: Resume when the board starts, Drain before its hardware is released.
void ResumeRequests(PDEVICE_EXTENSION extension);
void DrainRequests(PDEVICE_EXTENSION extension);
void EndRequest(PDEVICE_EXTENSION extension);

// The checks of a read or write request, in order: STATUS_SUCCESS or
// STATUS_INVALID_PARAMETER.
NTSTATUS CheckTransfer(LONGLONG byteOffset, ULONG length);
// Whether [position, position + length) lies wholly inside one DMA window.
bool InTransferWindow(ULONG position, ULONG length);
// The checks of an I/O control, in order; on success *region and *offset
// name the word to access.
NTSTATUS CheckControl(ULONG code, ULONG inputLength, ULONG outputLength, const void* buffer, bool* write,
                      bool* aperture, ULONG* offset);

// One register store followed by a full barrier, and one register load.
inline void WriteRegister(PDEVICE_EXTENSION extension, ULONG offset, ULONG value) {
  WRITE_REGISTER_ULONG(extension->Registers + offset / sizeof(ULONG), value);
  KeMemoryBarrier();
}
inline ULONG ReadRegister(PDEVICE_EXTENSION extension, ULONG offset) {
  return READ_REGISTER_ULONG(extension->Registers + offset / sizeof(ULONG));
}

}  // namespace tk40912pci
