// The host I/O service of a running program: finds the program's exchange
// areas (the status and ring sections of tk40912/rpc.h) and answers its console
// and file requests through board memory on a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "host_io_loop.h"
#include "tk40912load.h"
#include "traced_library.h"

namespace tk::run {

class HostIoService {
 public:
  virtual ~HostIoService() = default;
  // Asks the service thread to end and waits until it has.
  virtual void Stop() = 0;
};

// Board memory through the load library with the service's own access.
class AccessMemory final : public BoardMemory {
 public:
  explicit AccessMemory(AccessDesc* access) : access_(access) {}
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

  bool running() const { return running_; }
  uint32_t status_addr() const { return status_addr_; }
  uint32_t ring_addr() const { return ring_addr_; }

 private:
  void ServiceThread();

  uint32_t status_addr_ = 0;
  uint32_t ring_addr_ = 0;
  uint32_t status_words_ = 0;
  uint32_t ring_words_ = 0;
  std::unique_ptr<BoardMemory> memory_;
  StopRequest stop_request_;
  bool running_ = false;
  bool stopped_ = false;
  uint32_t unit_ = 1;
  ServiceStreams streams_;
  std::thread thread_;
};

// Starts the service for the program through `access`; null when it cannot
// be started (the run then goes on without console and file service).
std::unique_ptr<HostIoService> StartHostIoService(const char* program_file, AccessDesc* access,
                                                  std::ostream& console);

}  // namespace tk::run
