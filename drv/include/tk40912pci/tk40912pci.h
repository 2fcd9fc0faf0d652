// tk40912pci, the PCI driver of the TK409.12 board: its entry point and the
// device contract it offers user mode (names, control codes, regions).
#pragma once

#include "tk40912/pci_function.h"
#include "tk_kernel/wdm.h"

// Wide text as WCHAR strings take it. WCHAR is Windows' 16-bit wchar_t; the
// kernel stand-in of this host, whose wchar_t has 32 bits, spells it char16_t.
#ifdef _WIN32
#define TK_WTEXT(text) L##text
#else
#define TK_WTEXT(text) u##text
#endif

// The driver's entry point, called once when the driver image is loaded.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

namespace tk40912pci {

inline constexpr DEVICE_TYPE kDeviceType = 0xD8D4;
inline constexpr ULONG IOCTL_READ_REGISTER = CTL_CODE(kDeviceType, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_WRITE_REGISTER = CTL_CODE(kDeviceType, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_READ_APERTURE = CTL_CODE(kDeviceType, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_WRITE_APERTURE = CTL_CODE(kDeviceType, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);

inline constexpr ULONG kRegisterRegionLength = TK_PCI_REGISTER_REGION_LENGTH;
inline constexpr ULONG kApertureLength = TK_PCI_APERTURE_LENGTH;
inline constexpr ULONG kApertureBaseRegister = TK_PCI_APERTURE_BASE;

// Name formats, with the device number as "%2.2u".
inline constexpr const WCHAR* kDeviceNameFormat = TK_WTEXT("\\Device\\tk40912pci%2.2u");
inline constexpr const WCHAR* kSymbolicLinkFormat = TK_WTEXT("\\DosDevices\\tk40912pci%2.2u");
inline constexpr const char* kBoardNumberValue = "Board_number";

}  // namespace tk40912pci
