// A record of the host's accesses to the function's regions, in the order the
// board saw them; off until enabled.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tk::sim::hw {

struct RegionAccess {
  bool write;
  unsigned region;
  std::uint32_t offset;
  std::uint32_t value;
  bool operator==(const RegionAccess&) const = default;
};

class AccessLog {
 public:
  void Enable(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    enabled_.store(on, std::memory_order_release);
  }
  void Record(const RegionAccess& access) {
    if (!enabled_.load(std::memory_order_acquire)) return;  // the common case takes no lock
    std::lock_guard<std::mutex> guard(lock_);
    if (enabled_.load(std::memory_order_relaxed)) entries_.push_back(access);
  }
  std::vector<RegionAccess> Take() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<RegionAccess> taken;
    taken.swap(entries_);
    return taken;
  }

 private:
  std::mutex lock_;
  std::atomic<bool> enabled_{false};
  std::vector<RegionAccess> entries_;
};

}  // namespace tk::sim::hw
