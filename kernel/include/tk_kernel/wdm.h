// The kernel-mode interface that tk40912pci is written against: the types,
// constants and routines of the Windows Driver Model that the driver calls,
// with the behaviour the driver relies on. Everything here is implemented by
// this machine's kernel stand-in (kernel/src); see machine.h for the side that
// plays the I/O manager and the Plug and Play manager for a process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// ---------------------------------------------------------------- base types
using UCHAR = std::uint8_t;
using USHORT = std::uint16_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using ULONG64 = std::uint64_t;
using LONG64 = std::int64_t;
using LONGLONG = std::int64_t;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using BOOLEAN = std::uint8_t;
using CCHAR = std::int8_t;
using CSHORT = std::int16_t;
using WCHAR = char16_t;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using PVOID = void*;
using HANDLE = void*;
using PHANDLE = HANDLE*;
using PULONG = ULONG*;
using PUCHAR = UCHAR*;
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using KAFFINITY = ULONG_PTR;
using NTSTATUS = LONG;
using ACCESS_MASK = ULONG;
using DEVICE_TYPE = ULONG;
using KPROCESSOR_MODE = CCHAR;
using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;

inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

// Both views share the same eight bytes. On little-endian x86-64, a QuadPart of 0x100002000 reads
// as HighPart 1 and LowPart 0x2000. HighPart is signed because it carries the sign of the whole
// value.
union LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;
using PHYSICAL_ADDRESS = LARGE_INTEGER;

struct GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];
};
// Compares member by member and stops at the first difference; the eight bytes of Data4 are
// reached only when the three leading numbers agree.
inline bool IsEqualGUID(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// ---------------------------------------------------------------- status codes
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
// This value and STATUS_PENDING are positive, so NT_SUCCESS accepts them. Code that must tell a
// finished wait or request from an unfinished one has to compare with the exact code.
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
// The cast is needed because the literal does not fit a signed 32-bit LONG. The value becomes
// negative, so NT_SUCCESS rejects it although the truncated text is there to use.
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = static_cast<NTSTATUS>(0xC000000E);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010);
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = static_cast<NTSTATUS>(0xC0000016);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = static_cast<NTSTATUS>(0xC0000056);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009A);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = static_cast<NTSTATUS>(0xC00000A3);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = static_cast<NTSTATUS>(0xC00000B5);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
inline constexpr NTSTATUS STATUS_DEVICE_CONFIGURATION_ERROR = static_cast<NTSTATUS>(0xC0000182);
inline constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = static_cast<NTSTATUS>(0xC0000206);
inline constexpr NTSTATUS STATUS_DEVICE_REMOVED = static_cast<NTSTATUS>(0xC00002B6);

// Tests only the sign bit: 0 and 0x103 pass, while 0x80000005 and 0xC0000001 are negative as LONG
// and fail.
constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

// ---------------------------------------------------------------- IRQL
inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;
inline constexpr KIRQL HIGH_LEVEL = 15;

KIRQL KeGetCurrentIrql();
// The previous level comes back through oldIrql and has to be handed to KeLowerIrql later, so
// raise and lower calls nest in pairs.
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);
// Marks a routine that may only run at PASSIVE_LEVEL or APC_LEVEL; a call at a
// higher level is recorded as a violation (see diagnostics.h).
void KeCheckPagedCode(const char* routine);
// Has to be a macro: __func__ then names the routine that contains it, which is the name a
// violation is reported under.
#define PAGED_CODE() KeCheckPagedCode(__func__)

// ---------------------------------------------------------------- strings
struct UNICODE_STRING {
  // Lengths count bytes, not characters: the text "abc" has Length 6, and its buffer with a
  // terminator takes 8. Buffer need not be terminated, so readers go by Length.
  USHORT Length;         // bytes, without a terminator
  USHORT MaximumLength;  // bytes of Buffer
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
// Sets the string to point at the source text and takes its length from the terminator. No
// characters are copied, so the source must live as long as the string is used.
void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
// Formats into a buffer of cchDest characters; the result is always terminated.
// A text that does not fit is truncated and gives STATUS_BUFFER_OVERFLOW.
NTSTATUS RtlStringCchPrintfW(PWSTR dest, SIZE_T cchDest, PCWSTR format, ...);
// The result is in characters without the terminator, so it must be doubled before it can serve as
// a UNICODE_STRING length.
NTSTATUS RtlStringCchLengthW(PCWSTR text, SIZE_T cchMax, SIZE_T* length);

// ---------------------------------------------------------------- pool
enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };
// A block is owned by the caller until it is freed, and the tag given to ExFreePoolWithTag must be
// the one used here.
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
void ExFreePoolWithTag(PVOID block, ULONG tag);
void ExFreePool(PVOID block);

// ---------------------------------------------------------------- events and waits
enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum KWAIT_REASON { Executive = 0 };
inline constexpr KPROCESSOR_MODE KernelMode = 0;
inline constexpr KPROCESSOR_MODE UserMode = 1;

// The mutex and the condition variable make an event impossible to copy or assign, so code shares
// one by PKEVENT and keeps it alive until the last waiter and setter are done with it.
struct KEVENT {
  // A NotificationEvent stays set and releases every waiter until it is cleared; a
  // SynchronizationEvent releases one waiter and resets itself.
  EVENT_TYPE Type = NotificationEvent;
  std::atomic<LONG> State{0};
  std::mutex Lock;
  std::condition_variable Changed;
};
using PKEVENT = KEVENT*;
void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
// Returns the state from before the call, so a nonzero result means the event was already set.
LONG KeSetEvent(PKEVENT event, LONG increment, BOOLEAN wait);
void KeClearEvent(PKEVENT event);
LONG KeReadStateEvent(PKEVENT event);
// Object must be a KEVENT. Timeout: nullptr waits for ever; a negative value is
// relative in 100 ns units; 0 polls. Returns STATUS_SUCCESS or STATUS_TIMEOUT.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                               BOOLEAN alertable, PLARGE_INTEGER timeout);
// Spins instead of giving up the processor, so it suits only short waits, such as a few
// microseconds for device settling.
void KeStallExecutionProcessor(ULONG microseconds);
void KeMemoryBarrier();
// Returns the value after the addition, which lets the caller act on its own result without
// reading the counter again.
LONG InterlockedIncrement(LONG volatile* addend);
// Pairs with WriteBooleanRelease: a thread that reads the value stored there also sees all that
// the writing thread wrote before that store. A plain read would not give that order.
inline BOOLEAN ReadBooleanAcquire(BOOLEAN const volatile* source) {
  return __atomic_load_n(source, __ATOMIC_ACQUIRE);
}
// Data that the flag announces must be written before this call, because the release order covers
// only earlier writes.
inline void WriteBooleanRelease(BOOLEAN volatile* destination, BOOLEAN value) {
  __atomic_store_n(destination, value, __ATOMIC_RELEASE);
}
inline void RtlZeroMemory(void* destination, SIZE_T length) { __builtin_memset(destination, 0, length); }
// The two ranges must not overlap, as for memcpy. The length is in bytes.
inline void RtlCopyMemory(void* destination, const void* source, SIZE_T length) {
  __builtin_memcpy(destination, source, length);
}
#define UNREFERENCED_PARAMETER(p) ((void)(p))
// Returns the value after the subtraction, so of several threads dropping references exactly one
// sees the count reach 0 and can do the final cleanup.
LONG InterlockedDecrement(LONG volatile* addend);

// ---------------------------------------------------------------- forward types
struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
struct IRP;
struct MDL;
struct KDPC;
struct KINTERRUPT;
struct FILE_OBJECT;
struct FILE_OBJECT {
  CSHORT Type;
  CSHORT Size;
  DEVICE_OBJECT* DeviceObject;
  // Belongs to the driver, which can keep its state for one open file here between create and
  // close.
  PVOID FsContext;
};
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PIRP = IRP*;
using PMDL = MDL*;
using PKDPC = KDPC*;
using PKINTERRUPT = KINTERRUPT*;

// ---------------------------------------------------------------- DPCs
using KDEFERRED_ROUTINE = void(KDPC* dpc, PVOID deferredContext, PVOID systemArgument1,
                               PVOID systemArgument2);
using PKDEFERRED_ROUTINE = KDEFERRED_ROUTINE*;
using IO_DPC_ROUTINE = void(KDPC* dpc, DEVICE_OBJECT* deviceObject, IRP* irp, PVOID context);
using PIO_DPC_ROUTINE = IO_DPC_ROUTINE*;

// A DPC object is queued at most once at a time, so it must stay in memory until its routine can
// no longer be pending or running.
struct KDPC {
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
  // Has a different signature from DeferredRoutine: it receives the device object and the IRP in
  // place of the two system arguments.
  PIO_DPC_ROUTINE IoRoutine;  // set by IoInitializeDpcRequest
  BOOLEAN Inserted;           // guarded by the kernel's DPC lock
};
void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
// Returns FALSE when the DPC is already queued, and the new arguments are then dropped. The
// deferred routine therefore has to look for all work that is waiting, not count one call for each
// request.
BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);
// Prepares the Dpc member inside the device object, so a device has one such DPC. This must happen
// before the first IoRequestDpc, normally before the interrupt is connected.
void IoInitializeDpcRequest(PDEVICE_OBJECT deviceObject, PIO_DPC_ROUTINE dpcRoutine);
// Queues the device's own DPC, typically from the service routine, to finish the work at
// DISPATCH_LEVEL. A request made while it is still queued adds no second run.
void IoRequestDpc(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
// Returns once every DPC queued before the call has run to its end. PASSIVE_LEVEL.
void KeFlushQueuedDpcs();

// ---------------------------------------------------------------- MDLs
inline constexpr ULONG PAGE_SIZE = 0x1000;
// Must agree with PAGE_SIZE, since 1 << 12 is 0x1000; the span calculation below uses both.
inline constexpr ULONG PAGE_SHIFT = 12;
// The mask keeps the low 12 bits: address 0x12345 gives 0x345. It works only because PAGE_SIZE is
// a power of two.
inline ULONG BYTE_OFFSET(const void* va) {
  return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(va) & (PAGE_SIZE - 1));
}
// Counts the pages a buffer touches, which can be one more than its size suggests. With offset
// 0xFF0 and size 0x20 the sum is 0x200F, which shifts down to 2 pages. A size of 0 on a page
// boundary gives 0. The sum is widened to 64 bits so that a size near 4 GB cannot wrap.
inline ULONG ADDRESS_AND_SIZE_TO_SPAN_PAGES(const void* va, ULONG size) {
  return static_cast<ULONG>(
      (static_cast<ULONG64>(BYTE_OFFSET(va)) + size + (PAGE_SIZE - 1)) >> PAGE_SHIFT);
}

// Describes one buffer as a page-aligned start, an offset in the first page and a byte count. Next
// can chain several such descriptions.
struct MDL {
  MDL* Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PVOID StartVa;     // page-aligned start of the buffer
  ULONG ByteCount;
  ULONG ByteOffset;  // offset of the first byte within its page
  struct KernelMdlState* Kernel;
};
// Rebuilds the buffer's original address: StartVa 0x7000 with ByteOffset 0x123 gives 0x7123. DMA
// code passes this address, advanced by the bytes already mapped, as currentVa.
inline PVOID MmGetMdlVirtualAddress(const MDL* mdl) {
  return static_cast<char*>(mdl->StartVa) + mdl->ByteOffset;
}
inline ULONG MmGetMdlByteCount(const MDL* mdl) { return mdl->ByteCount; }
inline ULONG MmGetMdlByteOffset(const MDL* mdl) { return mdl->ByteOffset; }
// Named from the device's side of memory: a read request stores into the buffer and needs
// IoWriteAccess, while a write request only fetches from it and needs IoReadAccess.
enum LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };
// Only describes the buffer. The pages must still be locked with MmProbeAndLockPages before a
// transfer, and afterwards unlocked before IoFreeMdl gives up the description.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer,
                   BOOLEAN chargeQuota, PIRP irp);
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation);
void MmUnlockPages(PMDL mdl);
void IoFreeMdl(PMDL mdl);

// ---------------------------------------------------------------- IRPs
inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_READ = 0x03;
inline constexpr UCHAR IRP_MJ_WRITE = 0x04;
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0e;
inline constexpr UCHAR IRP_MJ_POWER = 0x16;
inline constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
inline constexpr UCHAR IRP_MJ_PNP = 0x1b;
// Equals the highest major code, IRP_MJ_PNP, and sizes the dispatch table: 0x1b + 1 gives 28
// entries, so each code indexes its own slot.
inline constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1b;

inline constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
inline constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
inline constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
inline constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
inline constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
inline constexpr UCHAR IRP_MN_QUERY_STOP_DEVICE = 0x05;
inline constexpr UCHAR IRP_MN_CANCEL_STOP_DEVICE = 0x06;
inline constexpr UCHAR IRP_MN_QUERY_INTERFACE = 0x08;

inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;
// This bit and the next two choose the outcomes for which a completion routine runs.
// IoSetCompletionRoutine combines them in Control, next to the pending bit.
inline constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

inline constexpr CCHAR IO_NO_INCREMENT = 0;

struct IO_STATUS_BLOCK {
  // Information depends on the request; for reads, writes and device controls it is the number of
  // bytes transferred.
  NTSTATUS Status;
  ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

struct INTERFACE;
struct CM_RESOURCE_LIST;

using IO_COMPLETION_ROUTINE = NTSTATUS(DEVICE_OBJECT* deviceObject, IRP* irp, PVOID context);
using PIO_COMPLETION_ROUTINE = IO_COMPLETION_ROUTINE*;

// One driver's share of an IRP. MajorFunction, with MinorFunction for Plug and Play requests,
// tells which member of Parameters is valid; reading another member reinterprets the same bytes.
struct IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  union {
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Read;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Write;
    struct {
      // The two lengths describe one shared SystemBuffer in a METHOD_BUFFERED request. Each must
      // be checked separately before input is read or output is written.
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      const GUID* InterfaceType;
      USHORT Size;
      USHORT Version;
      INTERFACE* Interface;
      PVOID InterfaceSpecificData;
    } QueryInterface;
    struct {
      CM_RESOURCE_LIST* AllocatedResources;
      // The translated list holds the addresses and vectors that MmMapIoSpace and
      // IoConnectInterrupt take; the other list holds the bus's own view of them.
      CM_RESOURCE_LIST* AllocatedResourcesTranslated;
    } StartDevice;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  DEVICE_OBJECT* DeviceObject;
  FILE_OBJECT* FileObject;
  // Set by the driver above the one that owns this location, and called when the request completes
  // back up through it.
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

struct IRP {
  CSHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  union {
    IRP* MasterIrp;
    // For METHOD_BUFFERED the same memory carries input and output, so input that is still needed
    // must be saved before output overwrites it.
    PVOID SystemBuffer;
  } AssociatedIrp;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  // Tells a completion routine whether the driver below marked the request pending. A routine that
  // lets completion continue has to pass the mark on with IoMarkIrpPending.
  BOOLEAN PendingReturned;
  CCHAR StackCount;
  CCHAR CurrentLocation;  // StackCount + 1 before the first IoCallDriver
  BOOLEAN Cancel;
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  PVOID UserBuffer;
  struct {
    struct {
      PIO_STACK_LOCATION CurrentStackLocation;
    } Overlay;
  } Tail;
  struct KernelIrpState* Kernel;
};

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) {
  return irp->Tail.Overlay.CurrentStackLocation;
}
// Stack locations are used from the highest down, so the next driver's location lies one element
// lower. The lowest driver has no next location and must not ask for one.
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) {
  return irp->Tail.Overlay.CurrentStackLocation - 1;
}
// Steps back up so that the step down in IoCallDriver lands on this same location: CurrentLocation
// 2 becomes 3, then 2 again. The lower driver sees the request unchanged. A completion routine
// must not be set after this, as it would overwrite the one belonging to the driver above.
inline void IoSkipCurrentIrpStackLocation(PIRP irp) {
  irp->CurrentLocation++;
  irp->Tail.Overlay.CurrentStackLocation++;
}
// Gives the lower driver the same parameters in a location of its own, which leaves room for a
// completion routine.
inline void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  *next = *current;
  // The copied routine belongs to the driver above. Left in place, it would be called once for the
  // lower location and again for this one.
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
  // Clears the copied pending and invoke bits, which describe this driver's location and not the
  // next one.
  next->Control = 0;
}
// The bit is added with OR, so the invoke bits the upper driver stored stay intact. Mark the IRP
// before another thread can complete it, and return STATUS_PENDING from the dispatch routine.
inline void IoMarkIrpPending(PIRP irp) {
  IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}
// Writes into the next driver's location, so it must follow IoCopyCurrentIrpStackLocationToNext,
// which clears these fields, and precede IoCallDriver.
inline void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                                   BOOLEAN invokeOnSuccess, BOOLEAN invokeOnError,
                                   BOOLEAN invokeOnCancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  // Starts from zero so that only the chosen outcomes remain: TRUE, TRUE, FALSE gives 0x40 | 0x80
  // = 0xC0.
  next->Control = 0;
  if (invokeOnSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (invokeOnError) next->Control |= SL_INVOKE_ON_ERROR;
  if (invokeOnCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

// The caller must not touch the IRP afterwards unless its own completion routine has kept hold of
// it, because the lower driver may already have completed it.
NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp);
// IoStatus must be filled in first. Ownership ends here, so any value still needed, such as the
// status to return, has to be saved before the call.
void IoCompleteRequest(PIRP irp, CCHAR priorityBoost);
// The event and the status block must stay valid until the request completes. When IoCallDriver
// returns STATUS_PENDING, wait on the event and then take the result from the block. The I/O
// manager frees this IRP, not the caller.
PIRP IoBuildSynchronousFsdRequest(ULONG majorFunction, PDEVICE_OBJECT deviceObject,
                                  PVOID buffer, ULONG length, PLARGE_INTEGER startingOffset,
                                  PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock);

// ---------------------------------------------------------------- driver and device objects
using DRIVER_ADD_DEVICE = NTSTATUS(DRIVER_OBJECT* driverObject, DEVICE_OBJECT* physicalDeviceObject);
using PDRIVER_ADD_DEVICE = DRIVER_ADD_DEVICE*;
using DRIVER_DISPATCH = NTSTATUS(DEVICE_OBJECT* deviceObject, IRP* irp);
using PDRIVER_DISPATCH = DRIVER_DISPATCH*;
using DRIVER_STARTIO = void(DEVICE_OBJECT* deviceObject, IRP* irp);
using PDRIVER_STARTIO = DRIVER_STARTIO*;
using DRIVER_UNLOAD = void(DRIVER_OBJECT* driverObject);
using PDRIVER_UNLOAD = DRIVER_UNLOAD*;
using DRIVER_INITIALIZE = NTSTATUS(DRIVER_OBJECT* driverObject, PUNICODE_STRING registryPath);
using PDRIVER_INITIALIZE = DRIVER_INITIALIZE*;
using DRIVER_CANCEL = void(DEVICE_OBJECT* deviceObject, IRP* irp);
using PDRIVER_CANCEL = DRIVER_CANCEL*;

struct DRIVER_EXTENSION {
  DRIVER_OBJECT* DriverObject;
  PDRIVER_ADD_DEVICE AddDevice;
};

struct DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  DEVICE_OBJECT* DeviceObject;  // list of the driver's devices through NextDevice
  ULONG Flags;
  DRIVER_EXTENSION* DriverExtension;
  UNICODE_STRING DriverName;
  PDRIVER_STARTIO DriverStartIo;
  PDRIVER_UNLOAD DriverUnload;
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

// With this flag read and write data travels through SystemBuffer; with DO_DIRECT_IO it is
// described by MdlAddress. Dispatch code must use the field that matches the device's flag.
inline constexpr ULONG DO_BUFFERED_IO = 0x00000004;
inline constexpr ULONG DO_DIRECT_IO = 0x00000010;
// Set on a new device object; an AddDevice routine clears it as its last step, once the device can
// take requests.
inline constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
inline constexpr ULONG DO_POWER_PAGABLE = 0x00002000;
inline constexpr ULONG FILE_DEVICE_SECURE_OPEN = 0x00000100;

struct DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  DRIVER_OBJECT* DriverObject;
  DEVICE_OBJECT* NextDevice;
  // Points up the stack to the device attached on top of this one, whereas NextDevice links
  // devices of the same driver.
  DEVICE_OBJECT* AttachedDevice;
  IRP* CurrentIrp;
  ULONG Flags;
  ULONG Characteristics;
  // Storage of the size asked for in IoCreateDevice. It goes away with the device object, so
  // nothing may still use it after IoDeleteDevice.
  PVOID DeviceExtension;
  DEVICE_TYPE DeviceType;
  // The number of stack locations an IRP sent to this device needs: its own plus those of the
  // devices below.
  CCHAR StackSize;
  KDPC Dpc;
  struct KernelDeviceState* Kernel;
};

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize,
                        PUNICODE_STRING deviceName, DEVICE_TYPE deviceType,
                        ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject);
void IoDeleteDevice(PDEVICE_OBJECT deviceObject);
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName);
// Returns the device that was on top before, which may not be targetDevice itself. Requests are
// passed down to this result, and null means that nothing was attached.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT sourceDevice, PDEVICE_OBJECT targetDevice);
// Takes the lower device, the one IoAttachDeviceToDeviceStack returned, not the device being
// removed from the stack.
void IoDetachDevice(PDEVICE_OBJECT targetDevice);
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT deviceObject);

// Device queue and StartIo: requests are started one at a time in arrival order.
void IoStartPacket(PDEVICE_OBJECT deviceObject, PIRP irp, PULONG key, PDRIVER_CANCEL cancelFunction);
// Called when the current request is finished. Without it the device stays busy and later requests
// wait in the queue without reaching StartIo.
void IoStartNextPacket(PDEVICE_OBJECT deviceObject, BOOLEAN cancelable);

// ---------------------------------------------------------------- registry
inline constexpr ULONG PLUGPLAY_REGKEY_DEVICE = 1;
inline constexpr ULONG PLUGPLAY_REGKEY_DRIVER = 2;
inline constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
inline constexpr ACCESS_MASK KEY_SET_VALUE = 0x0002;
inline constexpr ACCESS_MASK KEY_ALL_ACCESS = 0xF003F;
inline constexpr ULONG REG_DWORD = 4;
// Each handle opened successfully needs one ZwClose, also on the paths where setting a value
// fails.
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT deviceObject, ULONG devInstKeyType,
                                 ACCESS_MASK desiredAccess, PHANDLE devInstRegKey);
// dataSize is in bytes, so a REG_DWORD value takes 4.
NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG titleIndex,
                       ULONG type, PVOID data, ULONG dataSize);
NTSTATUS ZwDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName);
NTSTATUS ZwClose(HANDLE handle);

// ---------------------------------------------------------------- resources
enum INTERFACE_TYPE { InterfaceTypeUndefined = -1, Internal = 0, PCIBus = 5 };
enum KINTERRUPT_MODE { LevelSensitive = 0, Latched = 1 };

inline constexpr UCHAR CmResourceTypeNull = 0;
inline constexpr UCHAR CmResourceTypePort = 1;
inline constexpr UCHAR CmResourceTypeInterrupt = 2;
inline constexpr UCHAR CmResourceTypeMemory = 3;
inline constexpr UCHAR CmResourceShareUndetermined = 0;
inline constexpr UCHAR CmResourceShareDeviceExclusive = 1;
inline constexpr UCHAR CmResourceShareDriverExclusive = 2;
inline constexpr UCHAR CmResourceShareShared = 3;
inline constexpr USHORT CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE = 0;
inline constexpr USHORT CM_RESOURCE_INTERRUPT_LATCHED = 1;

// Naturally aligned here, so that Memory.Start may be used as a LARGE_INTEGER.
struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
  // Selects the valid member of the union: Memory for CmResourceTypeMemory, Interrupt for
  // CmResourceTypeInterrupt.
  UCHAR Type;
  UCHAR ShareDisposition;
  USHORT Flags;
  union {
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Memory;
    struct {
      USHORT Level;
      USHORT Group;
      ULONG Vector;
      KAFFINITY Affinity;
    } Interrupt;
    struct {
      ULONG Data[3];
    } Generic;
  } u;
};

// The descriptor arrays below are variable-length: Count entries follow.
struct CM_PARTIAL_RESOURCE_LIST {
  USHORT Version;
  USHORT Revision;
  // The array is declared with one entry but holds Count. On x86-64 the header takes 8 bytes and
  // each descriptor 24, so three entries need 8 + 3 * 24 = 80 bytes.
  ULONG Count;
  CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];
};
struct CM_FULL_RESOURCE_DESCRIPTOR {
  INTERFACE_TYPE InterfaceType;
  ULONG BusNumber;
  CM_PARTIAL_RESOURCE_LIST PartialResourceList;
};
struct CM_RESOURCE_LIST {
  ULONG Count;
  // Only the first element can be reached by index in general: a second one starts after the first
  // one's variable number of descriptors.
  CM_FULL_RESOURCE_DESCRIPTOR List[1];
};
using PCM_RESOURCE_LIST = CM_RESOURCE_LIST*;
using PCM_PARTIAL_RESOURCE_DESCRIPTOR = CM_PARTIAL_RESOURCE_DESCRIPTOR*;

// ---------------------------------------------------------------- I/O space
enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };
// Returns null on failure. The mapping must later be removed with the same base and byte count.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T numberOfBytes, MEMORY_CACHING_TYPE cacheType);
void MmUnmapIoSpace(PVOID baseAddress, SIZE_T numberOfBytes);
// Single 32-bit accesses of device memory mapped with MmMapIoSpace. Stores are
// posted: they reach the device in order at the next KeMemoryBarrier or the next
// READ_REGISTER_ULONG of the same thread.
ULONG READ_REGISTER_ULONG(volatile ULONG* registerAddress);
void WRITE_REGISTER_ULONG(volatile ULONG* registerAddress, ULONG value);

// ---------------------------------------------------------------- interrupts
using KSERVICE_ROUTINE = BOOLEAN(KINTERRUPT* interrupt, PVOID serviceContext);
using PKSERVICE_ROUTINE = KSERVICE_ROUTINE*;
// The service routine can run before this call returns, above all on a shared line, so its context
// must be ready beforehand. On a shared line it returns FALSE for interrupts that its device did
// not raise.
NTSTATUS IoConnectInterrupt(PKINTERRUPT* interruptObject, PKSERVICE_ROUTINE serviceRoutine,
                            PVOID serviceContext, PKSPIN_LOCK spinLock, ULONG vector,
                            KIRQL irql, KIRQL synchronizeIrql, KINTERRUPT_MODE interruptMode,
                            BOOLEAN shareVector, KAFFINITY processorEnableMask,
                            BOOLEAN floatingSave);
// Must come before the registers are unmapped or the context is freed, since the service routine
// uses them until this returns.
void IoDisconnectInterrupt(PKINTERRUPT interruptObject);
// Runs the routine at the interrupt's IRQL with its lock held, so that the
// interrupt's service routine cannot run meanwhile; returns what it returns.
using KSYNCHRONIZE_ROUTINE = BOOLEAN(PVOID synchronizeContext);
using PKSYNCHRONIZE_ROUTINE = KSYNCHRONIZE_ROUTINE*;
BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE synchronizeRoutine,
                               PVOID synchronizeContext);

// ---------------------------------------------------------------- DMA
inline constexpr ULONG DEVICE_DESCRIPTION_VERSION = 0;
enum DMA_WIDTH { Width8Bits = 0, Width16Bits = 1, Width32Bits = 2 };
enum DMA_SPEED { Compatible = 0 };
// The execution routine returns one of these. A bus master returns DeallocateObjectKeepRegisters,
// which lets other requests go ahead while its map registers stay in use until FreeMapRegisters.
enum IO_ALLOCATION_ACTION { KeepObject = 1, DeallocateObject = 2, DeallocateObjectKeepRegisters = 3 };

// Zero the whole structure before filling it in, so that unset flags and reserved fields are 0.
struct DEVICE_DESCRIPTION {
  ULONG Version;
  BOOLEAN Master;
  BOOLEAN ScatterGather;
  BOOLEAN DemandMode;
  BOOLEAN AutoInitialize;
  BOOLEAN Dma32BitAddresses;
  BOOLEAN IgnoreCount;
  BOOLEAN Reserved1;
  BOOLEAN Dma64BitAddresses;
  ULONG BusNumber;
  ULONG DmaChannel;
  INTERFACE_TYPE InterfaceType;
  DMA_WIDTH DmaWidth;
  DMA_SPEED DmaSpeed;
  ULONG MaximumLength;
  ULONG DmaPort;
};
using PDEVICE_DESCRIPTION = DEVICE_DESCRIPTION*;

struct DMA_ADAPTER;
using DRIVER_CONTROL = IO_ALLOCATION_ACTION(DEVICE_OBJECT* deviceObject, IRP* irp,
                                            PVOID mapRegisterBase, PVOID context);
using PDRIVER_CONTROL = DRIVER_CONTROL*;
using PUT_DMA_ADAPTER = void(DMA_ADAPTER* dmaAdapter);
using ALLOCATE_ADAPTER_CHANNEL = NTSTATUS(DMA_ADAPTER* dmaAdapter, DEVICE_OBJECT* deviceObject,
                                          ULONG numberOfMapRegisters,
                                          PDRIVER_CONTROL executionRoutine, PVOID context);
using FLUSH_ADAPTER_BUFFERS = BOOLEAN(DMA_ADAPTER* dmaAdapter, MDL* mdl, PVOID mapRegisterBase,
                                      PVOID currentVa, ULONG length, BOOLEAN writeToDevice);
using FREE_ADAPTER_CHANNEL = void(DMA_ADAPTER* dmaAdapter);
using FREE_MAP_REGISTERS = void(DMA_ADAPTER* dmaAdapter, PVOID mapRegisterBase,
                                ULONG numberOfMapRegisters);
using MAP_TRANSFER = PHYSICAL_ADDRESS(DMA_ADAPTER* dmaAdapter, MDL* mdl, PVOID mapRegisterBase,
                                      PVOID currentVa, PULONG length, BOOLEAN writeToDevice);

// The adapter's routines are reached only through this table. A transfer allocates the channel,
// maps its runs, flushes them after the device is done, and then frees the map registers; flushing
// must come before freeing.
struct DMA_OPERATIONS {
  ULONG Size;
  PUT_DMA_ADAPTER* PutDmaAdapter;
  ALLOCATE_ADAPTER_CHANNEL* AllocateAdapterChannel;
  FLUSH_ADAPTER_BUFFERS* FlushAdapterBuffers;
  FREE_ADAPTER_CHANNEL* FreeAdapterChannel;
  FREE_MAP_REGISTERS* FreeMapRegisters;
  // length is both input and output: it comes back shortened to the contiguous run. If 0x3000
  // bytes are asked for and 0x1000 come back, the next call starts 0x1000 further on and asks for
  // 0x2000.
  MAP_TRANSFER* MapTransfer;
};
struct DMA_ADAPTER {
  USHORT Version;
  USHORT Size;
  DMA_OPERATIONS* DmaOperations;
  struct KernelAdapterState* Kernel;
};
using PDMA_ADAPTER = DMA_ADAPTER*;
// numberOfMapRegisters returns the most that one transfer may use, at one register per page. With
// 16 registers, a buffer that starts inside a page is sure to fit only up to 15 pages plus one
// byte.
PDMA_ADAPTER IoGetDmaAdapter(PDEVICE_OBJECT physicalDeviceObject,
                             PDEVICE_DESCRIPTION deviceDescription, PULONG numberOfMapRegisters);

// ---------------------------------------------------------------- bus interface
using PINTERFACE_REFERENCE = void (*)(PVOID context);
using PINTERFACE_DEREFERENCE = void (*)(PVOID context);

// Has the same leading members as BUS_INTERFACE_STANDARD, so a query can pass the larger structure
// through an INTERFACE pointer, with Size telling how much room there is.
struct INTERFACE {
  USHORT Size;
  USHORT Version;
  PVOID Context;
  PINTERFACE_REFERENCE InterfaceReference;
  // Gives back the reference that a successful interface query took. Call it once with Context
  // when done, and use none of the interface's routines afterwards.
  PINTERFACE_DEREFERENCE InterfaceDereference;
};

inline constexpr ULONG PCI_WHICHSPACE_CONFIG = 0;
using PTRANSLATE_BUS_ADDRESS = BOOLEAN (*)(PVOID context, PHYSICAL_ADDRESS busAddress, ULONG length,
                                           PULONG addressSpace, PHYSICAL_ADDRESS* translatedAddress);
using PGET_DMA_ADAPTER = DMA_ADAPTER* (*)(PVOID context, DEVICE_DESCRIPTION* deviceDescriptor,
                                          PULONG numberOfMapRegisters);
using PGET_SET_DEVICE_DATA = ULONG (*)(PVOID context, ULONG dataType, PVOID buffer, ULONG offset,
                                       ULONG length);

struct BUS_INTERFACE_STANDARD {
  USHORT Size;
  USHORT Version;
  PVOID Context;
  PINTERFACE_REFERENCE InterfaceReference;
  PINTERFACE_DEREFERENCE InterfaceDereference;
  PTRANSLATE_BUS_ADDRESS TranslateBusAddress;
  PGET_DMA_ADAPTER GetDmaAdapter;
  PGET_SET_DEVICE_DATA SetBusData;
  // Returns the number of bytes read, so a caller compares it with the length it asked for.
  PGET_SET_DEVICE_DATA GetBusData;
};
// Two USHORTs and 4 bytes of padding make 8, and seven pointers of 8 bytes add 56. A changed
// member would break the Size that both sides of the query agree on.
static_assert(sizeof(BUS_INTERFACE_STANDARD) == 64, "the bus interface is 64 bytes on x86-64");

// {496B8280-6F25-11D0-BEAF-08002BE2092F}
inline constexpr GUID GUID_BUS_INTERFACE_STANDARD = {
    0x496B8280, 0x6F25, 0x11D0, {0xBE, 0xAF, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

// ---------------------------------------------------------------- I/O control codes
inline constexpr ULONG METHOD_BUFFERED = 0;
inline constexpr ULONG FILE_ANY_ACCESS = 0;
// Packs four fields: method in bits 0-1, function from bit 2, access from bit 14, device type from
// bit 16. Type 0x22 and function 0x800 with both others 0 give 0x220000 | 0x2000 = 0x222000.
// Nothing is masked, so a function above 0xFFF would spill into the access bits.
constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
