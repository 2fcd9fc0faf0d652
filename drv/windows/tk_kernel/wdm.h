// The Windows build of tk40912pci: the driver's kernel interface is the
// system's own, from the kernel headers of the driver kit (mingw-w64's ddk
// headers when cross-built). The Linux build finds the kernel stand-in's
// header of the same name instead (kernel/include/tk_kernel/wdm.h).
//
// mingw-w64's kernel headers differ from the driver kit's in three ways that
// the driver meets; each is bridged here and nowhere else:
//  - in C++, ddk/wdm.h defines InterlockedBitTestAndSet/Reset again after
//    the compiler's intrinsics declared them: its own copies are renamed;
//  - for x64 they lack KeMemoryBarrier, ReadBooleanAcquire and
//    WriteBooleanRelease, which the kit's wdm.h has: defined below as the
//    kit defines them (a full fence; acquire load and release store);
//  - GUID_BUS_INTERFACE_STANDARD is only declared unless <initguid.h> comes
//    first (its definitions are selectany, so every file may have it);
//  - without optimisation ntstrsafe.h leaves out its inline bodies and
//    expects a library that mingw-w64 does not have: the bodies are kept.
#pragma once

#include <intrin.h>

#define InterlockedBitTestAndSet tk_ddk_InterlockedBitTestAndSet
#define InterlockedBitTestAndReset tk_ddk_InterlockedBitTestAndReset
#include <ntddk.h>
#undef InterlockedBitTestAndSet
#undef InterlockedBitTestAndReset

#pragma push_macro("__CRT__NO_INLINE")
#undef __CRT__NO_INLINE
#include <ntstrsafe.h>
#pragma pop_macro("__CRT__NO_INLINE")
// initguid.h before the GUID header: the GUIDs are defined, not only declared.
#include <initguid.h>
#include <wdmguid.h>

#ifndef KeMemoryBarrier
#define KeMemoryBarrier() _mm_mfence()
#endif

FORCEINLINE BOOLEAN ReadBooleanAcquire(BOOLEAN const volatile* source) {
  return __atomic_load_n(source, __ATOMIC_ACQUIRE);
}

FORCEINLINE void WriteBooleanRelease(BOOLEAN volatile* destination, BOOLEAN value) {
  __atomic_store_n(destination, value, __ATOMIC_RELEASE);
}
