// Board memory of the host I/O service through the load library, with an
// access of the core whose program it serves.
#pragma once

#include "host_io_loop.h"
#include "tk40912load.h"

namespace tk::hostio {

class AccessMemory final : public BoardMemory {
 public:
  explicit AccessMemory(AccessDesc* access) : access_(access) {}
  bool Read(uint32_t address, uint32_t* words, uint32_t count) override {
    return PL_ReadMemBlock(access_, words, address, count) == PL_OK;
  }
  bool Write(uint32_t address, const uint32_t* words, uint32_t count) override {
    return PL_WriteMemBlock(access_, words, address, count) == PL_OK;
  }

 private:
  AccessDesc* access_;
};

}  // namespace tk::hostio
