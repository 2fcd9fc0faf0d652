// Requests to devices: IRPs built, sent down a device stack and waited
// for with a bound, as the I/O manager does for a synchronous file handle.
#include <cstring>

#include "kernel_state.h"

using namespace tk::kernel::detail;

namespace tk::kernel::detail {

constexpr ULONG kRequestPoolTag = 0x546B496F;  // "oIkT"

struct WaitedRequest {
  KEVENT done;
  std::mutex lock;
  bool completed = false;
  bool abandoned = false;
  PIRP irp = nullptr;
  PMDL mdl = nullptr;
  PVOID systemBuffer = nullptr;
  void* output = nullptr;  // buffered output copied back after completion
  ULONG outputLength = 0;
  NTSTATUS dispatchStatus = STATUS_PENDING;
  IO_STATUS_BLOCK result{};
};

namespace {

void Release(WaitedRequest* request) {
  if (request->mdl != nullptr) {
    MmUnlockPages(request->mdl);
    IoFreeMdl(request->mdl);
  }
  if (request->systemBuffer != nullptr) ExFreePool(request->systemBuffer);
  if (request->irp != nullptr) FreeIrp(request->irp);
  delete request;
}

}  // namespace

// The completion marks the request completed under its lock and sets the
// event after letting go of the lock, so a waiter woken by the event finds
// the lock free. Once the event is set the completion touches nothing of the
// request any more; a waiter that timed out but finds the request completed
// waits for that last step before freeing it.
void CompleteWaitedRequest(WaitedRequest* request, PIRP irp) {
  bool abandoned;
  {
    std::lock_guard<std::mutex> guard(request->lock);
    request->result = irp->IoStatus;
    abandoned = request->abandoned;
    request->completed = !abandoned;
  }
  if (abandoned)
    Release(request);  // its waiter gave up on it: nobody else holds it
  else
    KeSetEvent(&request->done, IO_NO_INCREMENT, FALSE);
}

// Builds an IRP for the top of the stack with one stack location filled in.
WaitedRequest* NewWaitedRequest(PDEVICE_OBJECT top, UCHAR major, UCHAR minor) {
  PIRP irp = AllocateIrp(top->StackSize);
  if (irp == nullptr) return nullptr;
  auto* request = new WaitedRequest;
  KeInitializeEvent(&request->done, NotificationEvent, FALSE);
  request->irp = irp;
  irp->Kernel->waiter = request;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->MinorFunction = minor;
  return request;
}

PIRP WaitedRequestIrp(WaitedRequest* request) { return request->irp; }

void SendWaitedRequest(PDEVICE_OBJECT top, WaitedRequest* request) {
  InterruptWakeDeferral deferral;
  request->dispatchStatus = IoCallDriver(top, request->irp);
}

NTSTATUS WaitForRequest(WaitedRequest* request, std::chrono::milliseconds timeout, ULONG_PTR* bytes) {
  LARGE_INTEGER wait{};
  wait.QuadPart = -static_cast<LONGLONG>(timeout.count()) * 10000;
  // A transfer that ended while it was started has its interrupt pending:
  // take it here rather than wake the interrupt thread and wait for it.
  ServePendingInterrupts();
  if (KeWaitForSingleObject(&request->done, Executive, KernelMode, FALSE, &wait) != STATUS_SUCCESS) {
    std::unique_lock<std::mutex> guard(request->lock);
    if (!request->completed) {
      // The driver still owns the IRP: withdraw the buffer from every device
      // before returning, and let the completion free the rest.
      request->abandoned = true;
      if (request->mdl != nullptr) RevokeMdl(request->mdl);
      if (bytes != nullptr) *bytes = 0;
      return STATUS_IO_TIMEOUT;
    }
    // Completed just now: its event is about to be set.
    guard.unlock();
    KeWaitForSingleObject(&request->done, Executive, KernelMode, FALSE, nullptr);
  }
  const IO_STATUS_BLOCK result = request->result;
  if (request->dispatchStatus != STATUS_PENDING && request->dispatchStatus != result.Status)
    tk::kernel::ReportViolation("dispatch routine returned a status other than the request's");
  if (request->output != nullptr && request->systemBuffer != nullptr && NT_SUCCESS(result.Status)) {
    if (result.Information > request->outputLength)
      tk::kernel::ReportViolation("request completed with more bytes than its output buffer holds");
    else
      std::memcpy(request->output, request->systemBuffer, result.Information);
  }
  if (bytes != nullptr) *bytes = result.Information;
  Release(request);
  return result.Status;
}

}  // namespace tk::kernel::detail

namespace tk::kernel {
namespace {

class PendingIo final : public IoRequest {
 public:
  PendingIo(WaitedRequest* request, std::chrono::milliseconds timeout, NTSTATUS immediate)
      : request_(request), timeout_(timeout), immediate_(immediate) {}
  ~PendingIo() override {
    if (request_ != nullptr) Wait(nullptr);
  }
  NTSTATUS Wait(ULONG_PTR* bytes) override {
    if (request_ == nullptr) {
      if (bytes != nullptr) *bytes = 0;
      return immediate_;
    }
    NTSTATUS status = WaitForRequest(request_, timeout_, bytes);
    request_ = nullptr;
    immediate_ = status;
    return status;
  }

 private:
  WaitedRequest* request_;
  std::chrono::milliseconds timeout_;
  NTSTATUS immediate_;
};

}  // namespace

DeviceFile::DeviceFile(Machine* machine, PDEVICE_OBJECT device)
    : machine_(machine), device_(device), fileObject_(new FILE_OBJECT{}) {
  fileObject_->DeviceObject = device;
}

DeviceFile::~DeviceFile() {
  Close();
  delete fileObject_;
}

std::unique_ptr<IoRequest> DeviceFile::StartTransfer(UCHAR major, ULONG64 position, void* buffer,
                                                     ULONG length) {
  const auto timeout = machine_->RequestTimeout();
  if (!open_) return std::make_unique<PendingIo>(nullptr, timeout, STATUS_INVALID_PARAMETER);
  if (DeviceDeleted(device_)) return std::make_unique<PendingIo>(nullptr, timeout, STATUS_DELETE_PENDING);
  PDEVICE_OBJECT top = IoGetAttachedDevice(device_);
  WaitedRequest* request = NewWaitedRequest(top, major, 0);
  if (request == nullptr) return std::make_unique<PendingIo>(nullptr, timeout, STATUS_INSUFFICIENT_RESOURCES);
  PIRP irp = request->irp;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->FileObject = fileObject_;
  next->Parameters.Read.Length = length;
  next->Parameters.Read.ByteOffset.QuadPart = static_cast<LONGLONG>(position);
  if (top->Flags & DO_DIRECT_IO) {
    if (length != 0) {
      request->mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, irp);
      if (request->mdl == nullptr) {
        FreeIrp(irp);
        delete request;
        return std::make_unique<PendingIo>(nullptr, timeout, STATUS_INSUFFICIENT_RESOURCES);
      }
      MmProbeAndLockPages(request->mdl, UserMode, major == IRP_MJ_READ ? IoWriteAccess : IoReadAccess);
    }
  } else if (top->Flags & DO_BUFFERED_IO) {
    request->systemBuffer = ExAllocatePoolWithTag(NonPagedPool, length, kRequestPoolTag);
    if (major == IRP_MJ_WRITE && length != 0) std::memcpy(request->systemBuffer, buffer, length);
    if (major == IRP_MJ_READ) {
      request->output = buffer;
      request->outputLength = length;
    }
    irp->AssociatedIrp.SystemBuffer = request->systemBuffer;
  } else {
    irp->UserBuffer = buffer;
  }
  SendWaitedRequest(top, request);
  return std::make_unique<PendingIo>(request, timeout, STATUS_SUCCESS);
}

std::unique_ptr<IoRequest> DeviceFile::StartRead(ULONG64 position, void* buffer, ULONG length) {
  return StartTransfer(IRP_MJ_READ, position, buffer, length);
}

std::unique_ptr<IoRequest> DeviceFile::StartWrite(ULONG64 position, const void* buffer, ULONG length) {
  return StartTransfer(IRP_MJ_WRITE, position, const_cast<void*>(buffer), length);
}

NTSTATUS DeviceFile::Read(ULONG64 position, void* buffer, ULONG length, ULONG_PTR* bytes) {
  return StartRead(position, buffer, length)->Wait(bytes);
}

NTSTATUS DeviceFile::Write(ULONG64 position, const void* buffer, ULONG length, ULONG_PTR* bytes) {
  return StartWrite(position, buffer, length)->Wait(bytes);
}

NTSTATUS DeviceFile::DeviceControl(ULONG code, const void* input, ULONG inputLength, void* output,
                                   ULONG outputLength, ULONG_PTR* bytes) {
  if (bytes != nullptr) *bytes = 0;
  if (!open_) return STATUS_INVALID_PARAMETER;
  if (DeviceDeleted(device_)) return STATUS_DELETE_PENDING;
  if ((inputLength != 0 && input == nullptr) || (outputLength != 0 && output == nullptr))
    return STATUS_INVALID_PARAMETER;
  PDEVICE_OBJECT top = IoGetAttachedDevice(device_);
  WaitedRequest* request = NewWaitedRequest(top, IRP_MJ_DEVICE_CONTROL, 0);
  if (request == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  PIRP irp = request->irp;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->FileObject = fileObject_;
  next->Parameters.DeviceIoControl.IoControlCode = code;
  next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
  next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
  const ULONG systemLength = inputLength > outputLength ? inputLength : outputLength;
  if (systemLength != 0) {
    request->systemBuffer = ExAllocatePoolWithTag(NonPagedPool, systemLength, kRequestPoolTag);
    std::memset(request->systemBuffer, 0, systemLength);
    if (inputLength != 0) std::memcpy(request->systemBuffer, input, inputLength);
    irp->AssociatedIrp.SystemBuffer = request->systemBuffer;
  }
  request->output = output;
  request->outputLength = outputLength;
  SendWaitedRequest(top, request);
  return WaitForRequest(request, machine_->RequestTimeout(), bytes);
}

NTSTATUS DeviceFile::Close() {
  if (!open_) return STATUS_SUCCESS;
  open_ = false;
  NTSTATUS status = STATUS_SUCCESS;
  if (!DeviceDeleted(device_)) {
    PDEVICE_OBJECT top = IoGetAttachedDevice(device_);
    WaitedRequest* request = NewWaitedRequest(top, IRP_MJ_CLOSE, 0);
    if (request != nullptr) {
      IoGetNextIrpStackLocation(request->irp)->FileObject = fileObject_;
      SendWaitedRequest(top, request);
      status = WaitForRequest(request, machine_->RequestTimeout(), nullptr);
    }
  }
  DereferenceDevice(device_);
  return status;
}

}  // namespace tk::kernel
