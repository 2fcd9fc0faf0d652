#include "host_io_service.h"

#include <atomic>
#include <iostream>

#include "exchange_sections.h"

namespace tk::run {
namespace {

// On while a service object exists, from its construction to its stop: the
// loader serves one program. Services of the I/O library are not counted.
std::atomic<bool> g_one_instance{false};

}  // namespace

VX_IO_Service::VX_IO_Service(const char* program_file, AccessDesc* access, std::ostream& console)
    : VX_IO_Service(program_file, std::make_unique<TracedAccessMemory>(access),
                    ServiceStreams{&console, &std::cerr, &platform::RealHostCalls()}) {}

VX_IO_Service::VX_IO_Service(const char* program_file, std::unique_ptr<BoardMemory> memory,
                             const ServiceStreams& streams)
    : memory_(std::move(memory)), streams_(streams) {
  if (g_one_instance.exchange(true)) {
    stopped_ = true;  // this object never held the flag
    throw ServiceError("only one vxservice object allowed");
  }
  try {
    const std::optional<hostio::RingLayout> layout = hostio::FindExchangeSections(program_file, *streams_.errors);
    if (layout) {
      layout_ = *layout;
      thread_.Start(*memory_, layout_, streams_, kHostIoServiceTrack);
    }
  } catch (...) {
    g_one_instance = false;
    stopped_ = true;
    throw;
  }
}

VX_IO_Service::~VX_IO_Service() {
  if (!stopped_) Stop();
}

void VX_IO_Service::Stop() {
  if (stopped_) return;
  stopped_ = true;
  thread_.Stop();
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
