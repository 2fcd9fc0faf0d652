// A board channel over plain memory for the load library's unit tests: it
// records every transaction and can be told to fail.
#pragma once

#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "board_channel.h"

namespace tk::test {

class MemoryChannel : public BoardChannel {
 public:
  struct Transaction {
    std::string kind;  // "rw", "ww", "rb", "wb", "wf", "restart", "begin"/"end" of a section
    uint32_t address;
    uint32_t bytes;
    bool operator==(const Transaction&) const = default;
    friend void PrintTo(const Transaction& t, std::ostream* os) {
      *os << t.kind << "@0x" << std::hex << t.address << std::dec << "+" << t.bytes;
    }
  };

  int ReadWord(uint32_t address, uint32_t& value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back({"rw", address, 4});
    if (fail_) return 1;
    value = Word(address);
    if (auto it = late_values_.find(address); it != late_values_.end() && ++reads_[address] >= it->second.second) {
      value = it->second.first;
    }
    return 0;
  }
  int WriteWord(uint32_t address, uint32_t value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back({"ww", address, 4});
    if (fail_) return 1;
    SetWord(address, value);
    return 0;
  }
  int ReadBlock(uint32_t address, void* buffer, uint32_t bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back({"rb", address, bytes});
    if (fail_) return 1;
    for (uint32_t i = 0; i < bytes; ++i) static_cast<uint8_t*>(buffer)[i] = Byte(address + i);
    return 0;
  }
  int WriteBlock(uint32_t address, const void* buffer, uint32_t bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back({"wb", address, bytes});
    if (fail_) return 1;
    for (uint32_t i = 0; i < bytes; ++i) bytes_[address + i] = static_cast<const uint8_t*>(buffer)[i];
    return 0;
  }

  // When set, blocks from program files come as the PCIe channel sends them:
  // straight from the file (logged "wf").
  bool WritesFromFiles() const override { return writes_from_files_; }
  int WriteBlockFromFile(uint32_t address, int descriptor, uint64_t position, uint32_t bytes) override {
    std::vector<uint8_t> data(bytes);
    if (::pread(descriptor, data.data(), bytes, static_cast<off_t>(position)) != static_cast<ssize_t>(bytes)) return 1;
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back({"wf", address, bytes});
    if (fail_) return 1;
    for (uint32_t i = 0; i < bytes; ++i) bytes_[address + i] = data[i];
    return 0;
  }
  void set_writes_from_files(bool on) { writes_from_files_ = on; }

  // Logs the bounds of the section around the body's transactions.
  int InOneTransaction(const std::function<int()>& body) override {
    Log({"begin", 0, 0});
    const int result = body();
    Log({"end", 0, 0});
    return result;
  }

  int Restart() override {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back({"restart", 0, 0});
    if (!restart_results_.empty()) {
      const int result = restart_results_.front();
      restart_results_.erase(restart_results_.begin());
      return result;
    }
    return restart_fails_ ? 1 : 0;
  }

  // Makes the word at `address` read as `value` from its `nth` read on.
  void ValueFromRead(uint32_t address, uint32_t value, int nth) {
    std::lock_guard<std::mutex> lock(mutex_);
    late_values_[address] = {value, nth};
  }
  void set_restart_fails(bool fails) { restart_fails_ = fails; }
  // Results of the next restarts, in order; afterwards as set_restart_fails says.
  void set_restart_results(std::vector<int> results) { restart_results_ = std::move(results); }

  uint32_t Word(uint32_t address) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | Byte(address + static_cast<uint32_t>(i));
    return value;
  }
  void SetWord(uint32_t address, uint32_t value) {
    for (uint32_t i = 0; i < 4; ++i) bytes_[address + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  // Thread-safe access for a simulated board side.
  uint32_t LockedWord(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    return Word(address);
  }
  void LockedSetWord(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    SetWord(address, value);
  }

  void Log(const Transaction& transaction) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(transaction);
  }
  std::vector<Transaction> log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  void set_fail(bool fail) { fail_ = fail; }

 private:
  uint8_t Byte(uint32_t address) {
    auto it = bytes_.find(address);
    return it == bytes_.end() ? 0 : it->second;
  }

  std::mutex mutex_;
  std::map<uint32_t, uint8_t> bytes_;
  std::vector<Transaction> log_;
  bool fail_ = false;
  bool writes_from_files_ = false;
  bool restart_fails_ = false;
  std::vector<int> restart_results_;
  std::map<uint32_t, std::pair<uint32_t, int>> late_values_;
  std::map<uint32_t, int> reads_;
};

}  // namespace tk::test
