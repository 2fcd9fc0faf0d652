// The host I/O service of a running program: answers its console and file
// requests through board memory on a thread of its own.
#pragma once

#include <memory>
#include <ostream>

#include "tk40912load.h"

namespace tk40912::run {

class HostIoService {
 public:
  virtual ~HostIoService() = default;
  // Asks the service thread to end and waits until it has.
  virtual void Stop() = 0;
};

// Starts the service for the program through `access`; null when it cannot
// be started (the run then goes on without console and file service).
std::unique_ptr<HostIoService> StartHostIoService(const char* program_file, AccessDesc* access,
                                                  std::ostream& console);

}  // namespace tk40912::run
