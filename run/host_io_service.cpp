#include "host_io_service.h"

namespace tk40912::run {

// No remote call service is built in yet: programs run without console and
// file service, which the run sequence accepts.
std::unique_ptr<HostIoService> StartHostIoService(const char*, AccessDesc*, std::ostream&) { return nullptr; }

}  // namespace tk40912::run
