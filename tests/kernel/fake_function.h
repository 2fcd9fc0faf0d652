// A PCI function for kernel tests: two regions of plain words that record the
// order of accesses, 64 bytes of configuration space, and the line and host
// memory port that the machine connects.
#pragma once

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "tk_kernel/hardware.h"

namespace tk::test {

class FakeFunction final : public kernel::PciFunctionModel {
 public:
  struct Access {
    bool write;
    std::uint64_t offset;
    std::uint32_t value;
    bool operator==(const Access&) const = default;
  };

  std::uint64_t RegionLength(unsigned region) const override {
    return region == 0 ? 0x100000 : region == 1 ? 0x4000000 : 0;
  }
  std::uint32_t ReadRegion32(unsigned region, std::uint64_t offset) override {
    std::lock_guard<std::mutex> guard(lock);
    const std::uint32_t value = region == 0 ? words[offset / 4] : 0;
    log.push_back({false, offset, value});
    return value;
  }
  void WriteRegion32(unsigned region, std::uint64_t offset, std::uint32_t value) override {
    std::lock_guard<std::mutex> guard(lock);
    if (region == 0) words[offset / 4] = value;
    log.push_back({true, offset, value});
  }
  std::uint32_t ReadConfig(void* buffer, std::uint32_t offset, std::uint32_t length) override {
    if (offset >= 64) return 0;
    const std::uint32_t count = std::min(length, 64 - offset);
    std::memset(buffer, 0x5A, count);
    return count;
  }
  void Connect(kernel::InterruptLine* l, kernel::HostMemoryPort* h) override {
    line = l;
    host = h;
  }
  std::vector<Access> TakeLog() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<Access> taken;
    taken.swap(log);
    return taken;
  }

  std::mutex lock;
  std::vector<std::uint32_t> words = std::vector<std::uint32_t>(0x100000 / 4);
  std::vector<Access> log;
  kernel::InterruptLine* line = nullptr;
  kernel::HostMemoryPort* host = nullptr;
};

}  // namespace tk::test
