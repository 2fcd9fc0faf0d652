// Taking the board's resources on start and giving them back on stop and
// removal: the two memory regions, the DMA adapter and the interrupt.
#include "driver.h"

namespace tk40912pci {
namespace {

struct InterruptSettings {
  bool present = false;
  KIRQL level = 0;
  ULONG vector = 0;
  KAFFINITY affinity = 0;
  KINTERRUPT_MODE mode = LevelSensitive;
  BOOLEAN shared = FALSE;
};

}  // namespace

NTSTATUS ConfigureHardware(PDEVICE_EXTENSION extension, PCM_RESOURCE_LIST translated) {
  PAGED_CODE();
  if (translated == nullptr || translated->Count == 0 || translated->List[0].PartialResourceList.Count == 0)
    return STATUS_DEVICE_CONFIGURATION_ERROR;

  const CM_PARTIAL_RESOURCE_LIST& partials = translated->List[0].PartialResourceList;
  const CM_PARTIAL_RESOURCE_DESCRIPTOR* descriptor = &partials.PartialDescriptors[0];
  bool haveRegisters = false, haveAperture = false;
  InterruptSettings interrupt;
  for (ULONG i = 0; i < partials.Count; ++i, ++descriptor) {
    switch (descriptor->Type) {
      case CmResourceTypeMemory:
        if (descriptor->u.Memory.Length == kRegisterRegionLength && !haveRegisters) {
          extension->RegisterRegionAddress = descriptor->u.Memory.Start;
          haveRegisters = true;
        } else if (descriptor->u.Memory.Length == kApertureLength && !haveAperture) {
          extension->ApertureAddress = descriptor->u.Memory.Start;
          haveAperture = true;
        }
        break;
      case CmResourceTypeInterrupt:
        interrupt.present = true;
        interrupt.level = static_cast<KIRQL>(descriptor->u.Interrupt.Level);
        interrupt.vector = descriptor->u.Interrupt.Vector;
        interrupt.affinity = descriptor->u.Interrupt.Affinity;
        interrupt.mode = descriptor->Flags == CM_RESOURCE_INTERRUPT_LATCHED ? Latched : LevelSensitive;
        interrupt.shared = descriptor->ShareDisposition == CmResourceShareShared;
        break;
      default:
        break;
    }
  }
  // Without an interrupt no transfer could ever complete: refuse the start.
  if (!haveRegisters || !haveAperture || !interrupt.present) return STATUS_DEVICE_CONFIGURATION_ERROR;

  extension->Registers =
      static_cast<volatile ULONG*>(MmMapIoSpace(extension->RegisterRegionAddress, kRegisterRegionLength, MmNonCached));
  if (extension->Registers == nullptr) return STATUS_NO_MEMORY;
  extension->Aperture =
      static_cast<volatile ULONG*>(MmMapIoSpace(extension->ApertureAddress, kApertureLength, MmNonCached));
  if (extension->Aperture == nullptr) {
    MmUnmapIoSpace(const_cast<ULONG*>(extension->Registers), kRegisterRegionLength);
    extension->Registers = nullptr;
    return STATUS_NO_MEMORY;
  }

  // The interrupt service routine reads the board's PCI status through the bus
  // interface; without it no interrupt would be claimed and no transfer end.
  NTSTATUS status = GetBusInterface(extension);
  if (!NT_SUCCESS(status)) return status;

  DEVICE_DESCRIPTION description;
  RtlZeroMemory(&description, sizeof description);
  description.Version = DEVICE_DESCRIPTION_VERSION;
  description.Master = TRUE;
  description.ScatterGather = TRUE;
  description.InterfaceType = InterfaceTypeUndefined;
  description.MaximumLength = 0x40000000;
  extension->DmaAdapter = IoGetDmaAdapter(extension->PhysicalDeviceObject, &description, &extension->MapRegisterLimit);
  if (extension->DmaAdapter == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  if (extension->MapRegisterLimit == 0) return STATUS_INSUFFICIENT_RESOURCES;

  status = IoConnectInterrupt(&extension->InterruptObject, InterruptService, extension, nullptr, interrupt.vector,
                              interrupt.level, interrupt.level, interrupt.mode, interrupt.shared, interrupt.affinity,
                              FALSE);
  if (!NT_SUCCESS(status)) return status;
  // A piece that a stop gave up on may have ended since: its end must not
  // be taken for the first piece of the next request.
  DismissStaleInterrupt(extension);
  return STATUS_SUCCESS;
}

NTSTATUS ReleaseHardware(PDEVICE_EXTENSION extension) {
  PAGED_CODE();
  if (extension->InterruptObject != nullptr) {
    IoDisconnectInterrupt(extension->InterruptObject);
    extension->InterruptObject = nullptr;
  }
  if (extension->DmaAdapter != nullptr) {
    extension->DmaAdapter->DmaOperations->PutDmaAdapter(extension->DmaAdapter);
    extension->DmaAdapter = nullptr;
  }
  ReleaseBusInterface(extension);
  if (extension->Registers != nullptr) {
    MmUnmapIoSpace(const_cast<ULONG*>(extension->Registers), kRegisterRegionLength);
    extension->Registers = nullptr;
  }
  if (extension->Aperture != nullptr) {
    MmUnmapIoSpace(const_cast<ULONG*>(extension->Aperture), kApertureLength);
    extension->Aperture = nullptr;
  }
  return STATUS_SUCCESS;
}

}  // namespace tk40912pci
