// The host I/O service of the program tk40912run runs: finds the program's
// exchange areas (the status and ring sections of tk40912/rpc.h) and answers
// its console and file requests through board memory on a thread of its own.
#pragma once

#include <memory>
#include <ostream>

#include "host_io_loop.h"
#include "service_thread.h"
#include "tk40912load.h"
#include "traced_library.h"

namespace tk::run {

using hostio::BoardMemory;
using hostio::ServiceError;
using hostio::ServiceStreams;

class HostIoService {
 public:
  virtual ~HostIoService() = default;
  // Asks the service thread to end and waits until it has.
  virtual void Stop() = 0;
};

// Board memory through the load library with the service's own access, each
// call on the service's track of the loader's timeline.
class TracedAccessMemory final : public BoardMemory {
 public:
  explicit TracedAccessMemory(AccessDesc* access) : access_(access) {}
  bool Read(uint32_t address, uint32_t* words, uint32_t count) override {
    return traced::PL_ReadMemBlock(access_, words, address, count) == PL_OK;
  }
  bool Write(uint32_t address, const uint32_t* words, uint32_t count) override {
    return traced::PL_WriteMemBlock(access_, words, address, count) == PL_OK;
  }

 private:
  AccessDesc* access_;
};

class VX_IO_Service final : public HostIoService {
 public:
  // Finds the sections in `program_file` and starts the service thread when
  // both are there. Throws when another service object exists ("only one
  // vxservice object allowed"), when the file cannot be read as an ELF file,
  // and on an error while the sections are walked.
  VX_IO_Service(const char* program_file, AccessDesc* access, std::ostream& console);
  // The same over any board memory, host and error stream.
  VX_IO_Service(const char* program_file, std::unique_ptr<BoardMemory> memory, const ServiceStreams& streams);
  ~VX_IO_Service() override;
  VX_IO_Service(const VX_IO_Service&) = delete;
  VX_IO_Service& operator=(const VX_IO_Service&) = delete;

  void Stop() override;

  bool running() const { return thread_.running(); }
  uint32_t status_addr() const { return layout_.status_addr; }
  uint32_t ring_addr() const { return layout_.ring_addr; }

 private:
  hostio::RingLayout layout_;
  std::unique_ptr<BoardMemory> memory_;
  bool stopped_ = false;
  ServiceStreams streams_;
  hostio::ServiceThread thread_;
};

// Starts the service for the program through `access`; null when it cannot
// be started (the run then goes on without console and file service).
std::unique_ptr<HostIoService> StartHostIoService(const char* program_file, AccessDesc* access,
                                                  std::ostream& console);

}  // namespace tk::run
