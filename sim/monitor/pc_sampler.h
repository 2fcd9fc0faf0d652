// The profiler's sampler: a thread that looks at the published pc of every
// running core at a fixed rate of host time and counts each core's samples
// by pc. A core that waits or runs nothing gives no sample.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "monitor/core.h"

namespace tk::sim::monitor {

class PcSampler {
 public:
  struct CoreSamples {
    unsigned board = 0;
    cores::CoreId id;
    std::map<std::uint32_t, std::uint64_t> by_pc;
    std::uint64_t total = 0;
  };

  // Samples `cores` (board number beside each) `rate_hz` times a second
  // until Stop().
  PcSampler(std::vector<std::pair<unsigned, Core*>> cores, unsigned rate_hz);
  ~PcSampler();  // Stop()
  PcSampler(const PcSampler&) = delete;
  PcSampler& operator=(const PcSampler&) = delete;

  void Stop();
  // After Stop(): the cores that gave samples.
  std::vector<CoreSamples> Samples() const;

 private:
  void Run();

  std::vector<std::pair<unsigned, Core*>> cores_;
  std::vector<CoreSamples> samples_;
  std::vector<std::uint64_t> lastCount_;
  const std::chrono::nanoseconds period_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tk::sim::monitor
