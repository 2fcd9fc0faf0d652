// The machine of the kernel stand-in: a process plays the machine
// with one driver loaded and simulated PCI boards plugged in, acting as the
// I/O manager and the Plug and Play manager for them.
//
//   tk::kernel::Machine machine;                       // one per process at a time
//   machine.LoadDriver(DriverEntry, "tk40912pci");     // calls the entry point
//   int slot = machine.PlugBoard({.function = &board}); // board: a PciFunctionModel
//   machine.AddBoard(slot);                            // the driver's AddDevice
//   machine.StartBoard(slot);                          // IRP_MN_START_DEVICE with
//                                                      // StandardResources(slot, ...)
//   std::unique_ptr<tk::kernel::DeviceFile> file;
//   machine.OpenDevice("\\DosDevices\\tk40912pci00", &file);   // IRP_MJ_CREATE
//   file->Read(position, buffer, length, &bytes);      // IRP_MJ_READ, MDL over buffer
//   file->DeviceControl(code, in, inLen, out, outLen, &bytes);  // buffered
//   file->Close();                                     // IRP_MJ_CLOSE
//   machine.QueryDeviceDword(slot, "Board_number");    // device hardware key value
//   machine.RestartBoard(slot);                        // property change: query-stop,
//                                                      // stop, start (same resources)
//   machine.RemoveBoard(slot);                         // query-remove, remove, unplug
//
// Every call returns the NTSTATUS that the request completed with. Requests
// are synchronous with a bound (Options::requestTimeout): a request that does
// not complete in time returns STATUS_IO_TIMEOUT, and its buffer is withdrawn
// from the DMA adapter first, so no device touches it after the call returns.
// Calls may come from several threads at once; PlugBoard/AddBoard/StartBoard/
// StopBoard/RestartBoard/RemoveBoard of one slot must not overlap.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tk_kernel/hardware.h"
#include "tk_kernel/wdm.h"

namespace tk::kernel {

// How one simulated PCI function is plugged in, and the switches of its bus
// driver and DMA adapter.
struct BoardConfig {
  PciFunctionModel* function = nullptr;  // not owned; must outlive the slot
  std::string hardwareId;  // as the bus driver reports it; none unless the caller names one
  // Translated resources sent with IRP_MN_START_DEVICE; none means
  // Machine::StandardResources for the slot and the function's regions.
  std::optional<std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>> resources;
  ULONG mapRegisterLimit = 4096;     // map registers that IoGetDmaAdapter grants
  ULONG scatterRunPages = 0;         // >0: MapTransfer runs break every n pages
  bool busInterfaceAvailable = true; // the bus driver answers IRP_MN_QUERY_INTERFACE
  bool dmaAdapterAvailable = true;   // IoGetDmaAdapter gives an adapter
  NTSTATUS allocateChannelStatus = STATUS_SUCCESS;  // AllocateAdapterChannel fails with this
  NTSTATUS registryStatus = STATUS_SUCCESS;         // IoOpenDeviceRegistryKey fails with this
};

// A board whose start failed can only be removed, as the Plug and Play
// manager does with such a device.
enum class BoardState { Plugged, Added, Started, StartFailed, Stopped, Removed };

struct BoardInfo {
  int slot = -1;
  std::string hardwareId;
  BoardState state = BoardState::Plugged;
};

struct InterruptCounts {
  std::uint64_t claimed = 0;    // service routine returned TRUE
  std::uint64_t unclaimed = 0;  // service routine returned FALSE
  int mode = -1;                // KINTERRUPT_MODE of the last IoConnectInterrupt, -1 none
  bool shared = false;          // its ShareVector
};

class DeviceFile;

// A request submitted without waiting for it.
class IoRequest {
 public:
  virtual ~IoRequest() = default;
  // Waits (bounded) for completion; returns the status and the byte count.
  virtual NTSTATUS Wait(ULONG_PTR* bytes) = 0;
};

class Machine {
 public:
  struct Options {
    std::chrono::milliseconds requestTimeout{10000};
  };
  Machine();
  explicit Machine(const Options& options);
  ~Machine();  // removes every board, unloads the driver, stops the machine
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  NTSTATUS LoadDriver(PDRIVER_INITIALIZE entry, std::string_view serviceName);
  NTSTATUS UnloadDriver();  // fails while the driver still has devices

  // Physical placement of a slot's regions and its interrupt.
  static ULONG64 RegionAddress(int slot, unsigned region);
  static ULONG InterruptVector(int slot);
  static KIRQL InterruptLevel(int slot);
  // One memory descriptor per region of the function, then the interrupt.
  static std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> StandardResources(int slot,
                                                                       const PciFunctionModel& function);
  static CM_PARTIAL_RESOURCE_DESCRIPTOR MemoryResource(ULONG64 start, ULONG length);
  static CM_PARTIAL_RESOURCE_DESCRIPTOR InterruptResource(int slot, USHORT flags, UCHAR share);

  int PlugBoard(const BoardConfig& config);  // returns the slot
  NTSTATUS AddBoard(int slot);
  NTSTATUS StartBoard(int slot);
  NTSTATUS StopBoard(int slot);
  NTSTATUS RestartBoard(int slot);
  NTSTATUS RemoveBoard(int slot);
  // Plugs, adds and starts one board per function; returns the first failure.
  NTSTATUS PlugAndStartBoards(const std::vector<PciFunctionModel*>& functions,
                              std::vector<int>* slots);

  std::vector<BoardInfo> Boards() const;
  std::optional<ULONG> QueryDeviceDword(int slot, std::string_view valueName) const;
  PDEVICE_OBJECT PhysicalDevice(int slot) const;
  InterruptCounts Interrupts(int slot) const;
  std::optional<DEVICE_DESCRIPTION> LastDmaDescription(int slot) const;
  // Physical start addresses of the I/O space mapped now, in mapping order.
  std::vector<ULONG64> MappedIoSpace() const;

  // Opens the device that a symbolic link names ("\DosDevices\tk40912pci00").
  NTSTATUS OpenDevice(std::string_view linkName, std::unique_ptr<DeviceFile>* file);

  std::chrono::milliseconds RequestTimeout() const { return options_.requestTimeout; }

 private:
  Options options_;
};

class DeviceFile {
 public:
  ~DeviceFile();  // closes the file if still open
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;

  NTSTATUS Read(ULONG64 position, void* buffer, ULONG length, ULONG_PTR* bytes);
  NTSTATUS Write(ULONG64 position, const void* buffer, ULONG length, ULONG_PTR* bytes);
  NTSTATUS DeviceControl(ULONG code, const void* input, ULONG inputLength, void* output,
                         ULONG outputLength, ULONG_PTR* bytes);
  NTSTATUS Close();

  // Asynchronous forms: the buffer must stay valid until Wait returns.
  std::unique_ptr<IoRequest> StartRead(ULONG64 position, void* buffer, ULONG length);
  std::unique_ptr<IoRequest> StartWrite(ULONG64 position, const void* buffer, ULONG length);

 private:
  friend class Machine;
  DeviceFile(Machine* machine, PDEVICE_OBJECT device);
  std::unique_ptr<IoRequest> StartTransfer(UCHAR major, ULONG64 position, void* buffer, ULONG length);
  Machine* machine_;
  PDEVICE_OBJECT device_;  // referenced while open
  FILE_OBJECT* fileObject_;
  bool open_ = true;
};

}  // namespace tk::kernel
