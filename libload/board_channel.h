// The way a board descriptor reaches its board: PCIe (the driver's device)
// or EDCL (raw Ethernet frames). Each operation is one device transaction
// and brackets itself with DeviceMutex. Results: 0 success, 1 failure,
// 2 the board did not answer (EDCL only).
#pragma once

#include <cstdint>
#include <functional>

namespace tk {

class BoardChannel {
 public:
  virtual ~BoardChannel() = default;
  virtual int ReadWord(uint32_t address, uint32_t& value) = 0;
  virtual int WriteWord(uint32_t address, uint32_t value) = 0;
  virtual int ReadBlock(uint32_t address, void* buffer, uint32_t bytes) = 0;
  virtual int WriteBlock(uint32_t address, const void* buffer, uint32_t bytes) = 0;

  // Whether WriteBlockFromFile may be used: the channel then sends a file's
  // bytes to the board without a copy in this process.
  virtual bool WritesFromFiles() const { return false; }
  // Writes `bytes` of an open file, from `position` on, at `address` as one
  // block. 1 also when the file holds fewer bytes.
  virtual int WriteBlockFromFile(uint32_t /*address*/, int /*descriptor*/, uint64_t /*position*/,
                                 uint32_t /*bytes*/) {
    return 1;
  }

  // Runs several transfers of this channel as one device transaction:
  // DeviceMutex stays held across the whole body (the transfers inside take
  // it again, which the recursive mutex allows). 1 when the mutex cannot be
  // had, else the body's result.
  virtual int InOneTransaction(const std::function<int()>& body) = 0;

  // After a board reset: closes the channel, has the board's device
  // restarted and opens it again. 0 success, 1 failure (the channel may then
  // stay closed and fail every transfer). EDCL: one reopening attempt, 2 when
  // the board did not answer, so that the reset may try again.
  virtual int Restart() = 0;
};

}  // namespace tk
