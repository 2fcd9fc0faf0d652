#include "host_io_service.h"

#include <chrono>
#include <cstring>
#include <iostream>

#include "elf/tk_elf.h"

namespace tk::run {
namespace {

constexpr uint16_t kMachineArm = 40;

// On while a service object exists, from its construction to its stop.
std::atomic<bool> g_one_instance{false};

}  // namespace

VX_IO_Service::VX_IO_Service(const char* program_file, AccessDesc* access, std::ostream& console)
    : VX_IO_Service(program_file, std::make_unique<AccessMemory>(access),
                    ServiceStreams{&console, &std::cerr, &platform::RealHostCalls()}) {}

VX_IO_Service::VX_IO_Service(const char* program_file, std::unique_ptr<BoardMemory> memory,
                             const ServiceStreams& streams)
    : memory_(std::move(memory)), streams_(streams) {
  running_ = true;
  if (g_one_instance.exchange(true)) {
    running_ = false;
    stopped_ = true;  // this object never held the flag
    throw ServiceError("only one vxservice object allowed");
  }
  try {
    ELF file(program_file, elf_cmd::kRead);
    const Elf32_Ehdr* header = file.GetEhdr(1);
    // An ARM core's descriptor takes byte addresses, a VX core's words.
    if (header != nullptr && header->e_machine == kMachineArm) unit_ = 4;
    bool status_found = false;
    bool ring_found = false;
    try {
      for (ELF_SECTION* s = file.NextSection(nullptr); s != nullptr; s = file.NextSection(s)) {
        const char* name = s->GetName();
        if (name == nullptr) continue;
        if (std::strcmp(name, TK_RPC_STATUS_SECTION) == 0) {
          status_addr_ = s->Header().sh_addr;
          status_words_ = s->Header().sh_size / 4;
          status_found = status_words_ != 0;
        } else if (std::strcmp(name, TK_RPC_RING_SECTION) == 0) {
          ring_addr_ = s->Header().sh_addr;
          ring_words_ = s->Header().sh_size / 4;
          ring_found = ring_words_ != 0;
        }
      }
    } catch (const ELF_ERROR&) {
      *streams_.errors << "\nerror in VX_IO_Service\n" << std::flush;
      throw;
    } catch (const std::exception& error) {
      *streams_.errors << "\nerror in VX_IO_Service: " << error.what() << "\n" << std::flush;
      throw;
    }
    if (status_found && ring_found) {
      thread_ = std::thread(&VX_IO_Service::ServiceThread, this);
    } else {
      running_ = false;
    }
  } catch (...) {
    running_ = false;
    g_one_instance = false;
    stopped_ = true;
    throw;
  }
}

VX_IO_Service::~VX_IO_Service() {
  if (!stopped_) Stop();
}

void VX_IO_Service::ServiceThread() {
  t_track = kHostIoServiceTrack;
  HostIoLoop loop(*memory_, RingLayout{status_addr_, ring_addr_, unit_}, streams_);
  loop.Run(stop_request_);
}

void VX_IO_Service::Stop() {
  if (stopped_) return;
  stopped_ = true;
  if (running_) {
    stop_request_.Set();
    thread_.join();
  }
  g_one_instance = false;
}

std::unique_ptr<HostIoService> StartHostIoService(const char* program_file, AccessDesc* access,
                                                  std::ostream& console) {
  try {
    return std::make_unique<VX_IO_Service>(program_file, access, console);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace tk::run
