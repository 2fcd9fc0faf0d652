// IRPs and their stack locations, calling drivers, completion, and MDLs.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kernel_state.h"

using namespace tk::kernel::detail;

namespace tk::kernel::detail {

// Builds IRPs together with their stack locations, sends them down a device stack and completes
// them back up it. IoCallDriver moves the current location down by one before it calls a dispatch
// routine, and IoCompleteRequest moves it up again, running completion routines, until the owner
// takes over: a synchronous request is freed here, a waited one goes to CompleteWaitedRequest.
// MDLs are allocated, locked and freed here too. The last part feeds StartIo one packet at a time
// from a queue in each device, which moves on when IoStartNextPacket is called.
PIRP AllocateIrp(CCHAR stackSize) {
  if (stackSize < 1) stackSize = 1;
  const size_t bytes = sizeof(IRP) + sizeof(IO_STACK_LOCATION) * static_cast<size_t>(stackSize);
  void* memory = std::calloc(1, bytes);
  if (memory == nullptr) return nullptr;
  auto* irp = static_cast<IRP*>(memory);
  auto* stack = reinterpret_cast<IO_STACK_LOCATION*>(irp + 1);
  irp->Size = static_cast<USHORT>(bytes);
  irp->StackCount = stackSize;
  // Locations count from 1 to StackCount, and a new IRP starts one above the top because no driver
  // owns a location yet. With stackSize 2, CurrentLocation is 3 and the pointer is stack + 2; the
  // first IoCallDriver brings them to 2 and stack + 1.
  irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation = stack + stackSize;
  irp->Kernel = new (std::nothrow) KernelIrpState;
  if (irp->Kernel == nullptr) {
    std::free(memory);
    return nullptr;
  }
  GlobalCounters().irps++;
  return irp;
}

void FreeIrp(PIRP irp) {
  delete irp->Kernel;
  std::free(irp);
  GlobalCounters().irps--;
}

}  // namespace tk::kernel::detail

NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
  // Location 1 is the lowest, so another step down would point in front of the array. Completing
  // the IRP here still runs the completion routines of the drivers above and reaches its owner.
  if (irp->CurrentLocation <= 1) {
    tk::kernel::ReportViolation("IoCallDriver with no stack location left");
    irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_PARAMETER;
  }
  irp->CurrentLocation--;
  irp->Tail.Overlay.CurrentStackLocation--;
  PIO_STACK_LOCATION location = irp->Tail.Overlay.CurrentStackLocation;
  // IoCompleteRequest reads this back to find the device object for the completion routine stored
  // one location below.
  location->DeviceObject = deviceObject;
  PDRIVER_DISPATCH dispatch = deviceObject->DriverObject->MajorFunction[location->MajorFunction];
  NTSTATUS status = dispatch(deviceObject, irp);
  CheckPostedWrites("a dispatch routine");
  return status;
}

void IoCompleteRequest(PIRP irp, CCHAR /*priorityBoost*/) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest");
  if (irp->IoStatus.Status == STATUS_PENDING)
    tk::kernel::ReportViolation("IoCompleteRequest with STATUS_PENDING");
  // Walk up the stack: each location's completion routine was set by the
  // driver above it and runs with that driver's device object.
  while (irp->CurrentLocation <= irp->StackCount) {
    PIO_STACK_LOCATION location = irp->Tail.Overlay.CurrentStackLocation;
    irp->PendingReturned = (location->Control & SL_PENDING_RETURNED) != 0;
    PIO_COMPLETION_ROUTINE routine = location->CompletionRoutine;
    PVOID context = location->Context;
    UCHAR control = location->Control;
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
    // A routine set in one location belongs to the driver one above, so its device comes from the
    // location just moved to. In an IRP with two locations, the routine in location 1 gets the
    // device of location 2, and the one in location 2 gets null.
    PDEVICE_OBJECT upper = irp->CurrentLocation <= irp->StackCount
                               ? irp->Tail.Overlay.CurrentStackLocation->DeviceObject
                               : nullptr;
    const bool success = NT_SUCCESS(irp->IoStatus.Status);
    const bool invoke = routine != nullptr &&
                        ((success && (control & SL_INVOKE_ON_SUCCESS)) ||
                         (!success && (control & SL_INVOKE_ON_ERROR)) ||
                         (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
    if (invoke) {
      NTSTATUS result = routine(upper, irp, context);
      CheckPostedWrites("a completion routine");
      // The routine has taken the IRP back and may have freed it, so it must not be touched after
      // this. A later IoCompleteRequest carries on from the location already advanced to.
      if (result == STATUS_MORE_PROCESSING_REQUIRED) return;
    } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
      // With no routine to pass the pending mark upward, it is copied to the location above; the
      // range check keeps it from being written past the top one.
      IoMarkIrpPending(irp);
    }
  }
  // Final completion by the I/O manager.
  if (irp->Kernel->synchronousFsd) {
    if (irp->UserIosb != nullptr) *irp->UserIosb = irp->IoStatus;
    // The event pointer is read before the IRP is freed, and the status block is written before
    // the event is set, because the woken thread may read or give up that block at once.
    PKEVENT event = irp->UserEvent;
    FreeIrp(irp);
    if (event != nullptr) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    return;
  }
  if (irp->Kernel->waiter != nullptr) {
    CompleteWaitedRequest(irp->Kernel->waiter, irp);
    return;
  }
  tk::kernel::ReportViolation("IoCompleteRequest of an IRP with no owner");
}

// The caller must keep the event and status block valid until completion and must not free the
// IRP, as IoCompleteRequest does that. The request is written into the next location, which
// becomes current when IoCallDriver is called.
PIRP IoBuildSynchronousFsdRequest(ULONG majorFunction, PDEVICE_OBJECT deviceObject, PVOID buffer,
                                  ULONG length, PLARGE_INTEGER startingOffset, PKEVENT event,
                                  PIO_STATUS_BLOCK ioStatusBlock) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoBuildSynchronousFsdRequest");
  PIRP irp = AllocateIrp(deviceObject->StackSize);
  if (irp == nullptr) return nullptr;
  irp->Kernel->synchronousFsd = true;
  irp->UserEvent = event;
  irp->UserIosb = ioStatusBlock;
  irp->UserBuffer = buffer;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = static_cast<UCHAR>(majorFunction);
  if (majorFunction == IRP_MJ_READ || majorFunction == IRP_MJ_WRITE) {
    next->Parameters.Read.Length = length;
    if (startingOffset != nullptr) next->Parameters.Read.ByteOffset = *startingOffset;
  }
  return irp;
}

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN /*secondaryBuffer*/,
                   BOOLEAN /*chargeQuota*/, PIRP irp) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateMdl");
  auto* mdl = new (std::nothrow) MDL{};
  if (mdl == nullptr) return nullptr;
  mdl->Kernel = new (std::nothrow) KernelMdlState;
  if (mdl->Kernel == nullptr) {
    delete mdl;
    return nullptr;
  }
  const auto address = reinterpret_cast<ULONG_PTR>(virtualAddress);
  // The buffer is described as a page base plus an offset: with a PAGE_SIZE of 0x1000, address
  // 0x12345 gives StartVa 0x12000 and ByteOffset 0x345.
  mdl->StartVa = reinterpret_cast<PVOID>(address & ~static_cast<ULONG_PTR>(PAGE_SIZE - 1));
  mdl->ByteOffset = BYTE_OFFSET(virtualAddress);
  mdl->ByteCount = length;
  mdl->Size = static_cast<CSHORT>(sizeof(MDL));
  // An MDL that the IRP already carries is kept; the new one is then only returned, not chained.
  if (irp != nullptr && irp->MdlAddress == nullptr) irp->MdlAddress = mdl;
  GlobalCounters().mdls++;
  return mdl;
}

void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE /*mode*/, LOCK_OPERATION /*operation*/) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "MmProbeAndLockPages");
  mdl->Kernel->locked = true;
}

void MmUnlockPages(PMDL mdl) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "MmUnlockPages");
  // Unlocking has to come before IoFreeMdl, which reports an MDL whose locked flag is still set.
  RevokeMdl(mdl);
  mdl->Kernel->locked = false;
}

void IoFreeMdl(PMDL mdl) {
  if (mdl->Kernel->locked) tk::kernel::ReportViolation("IoFreeMdl of locked pages");
  delete mdl->Kernel;
  delete mdl;
  GlobalCounters().mdls--;
}

// ---------------------------------------------------------------- device queue

namespace {
// StartIo is not re-entered on one thread: a packet started from inside
// StartIo (a failure that starts the next packet at once) runs after it returns.
thread_local PDEVICE_OBJECT startIoDevice = nullptr;
thread_local PIRP deferredIrp = nullptr;

// Turns recursion into a loop. If packets A, B and C each fail at once, StartIo for A calls
// IoStartNextPacket, which parks B in deferredIrp and returns; the loop then runs B and later C
// without the call stack growing.
void RunStartIo(PDEVICE_OBJECT device, PIRP irp) {
  if (startIoDevice == device) {
    deferredIrp = irp;
    return;
  }
  // StartIo of one device may start a packet on another, so the outer device and its parked packet
  // are saved here and put back at the end.
  PDEVICE_OBJECT outer = startIoDevice;
  PIRP outerDeferred = deferredIrp;
  startIoDevice = device;
  while (irp != nullptr) {
    deferredIrp = nullptr;
    device->DriverObject->DriverStartIo(device, irp);
    CheckPostedWrites("the StartIo routine");
    irp = deferredIrp;
  }
  startIoDevice = outer;
  deferredIrp = outerDeferred;
}
}  // namespace

void IoStartPacket(PDEVICE_OBJECT deviceObject, PIRP irp, PULONG /*key*/, PDRIVER_CANCEL /*cancel*/) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "IoStartPacket");
  KIRQL old;
  // StartIo runs at DISPATCH_LEVEL, the level that IoStartNextPacket demands when StartIo calls
  // it.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  bool startNow = false;
  {
    std::lock_guard<std::mutex> guard(deviceObject->Kernel->queueLock);
    if (deviceObject->Kernel->busy) {
      deviceObject->Kernel->queue.push_back(irp);
    } else {
      deviceObject->Kernel->busy = true;
      deviceObject->CurrentIrp = irp;
      startNow = true;
    }
  }
  // Called after queueLock is released, since StartIo may call IoStartNextPacket, which takes the
  // same lock.
  if (startNow) RunStartIo(deviceObject, irp);
  KeLowerIrql(old);
}

void IoStartNextPacket(PDEVICE_OBJECT deviceObject, BOOLEAN /*cancelable*/) {
  RequireIrqlExactly(DISPATCH_LEVEL, "IoStartNextPacket");
  PIRP next = nullptr;
  {
    std::lock_guard<std::mutex> guard(deviceObject->Kernel->queueLock);
    if (deviceObject->Kernel->queue.empty()) {
      deviceObject->Kernel->busy = false;
      deviceObject->CurrentIrp = nullptr;
      return;
    }
    next = deviceObject->Kernel->queue.front();
    deviceObject->Kernel->queue.pop_front();
    // The busy flag stays set while a packet is handed on, so a packet arriving meanwhile joins
    // the queue; only an empty queue clears it.
    deviceObject->CurrentIrp = next;
  }
  RunStartIo(deviceObject, next);
}
