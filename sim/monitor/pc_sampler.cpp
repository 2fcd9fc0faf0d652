#include "monitor/pc_sampler.h"

namespace tk::sim::monitor {

PcSampler::PcSampler(std::vector<std::pair<unsigned, Core*>> cores, unsigned rate_hz)
    : cores_(std::move(cores)),
      samples_(cores_.size()),
      lastCount_(cores_.size(), 0),
      period_(std::chrono::nanoseconds(1000000000 / (rate_hz == 0 ? 1 : rate_hz))) {
  for (std::size_t i = 0; i < cores_.size(); ++i) {
    samples_[i].board = cores_[i].first;
    samples_[i].id = cores_[i].second->Id();
  }
  thread_ = std::thread([this] { Run(); });
}

PcSampler::~PcSampler() { Stop(); }

void PcSampler::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PcSampler::Run() {
  // Ticks on a fixed schedule, so that a slow look does not lower the rate.
  auto next = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    next += period_;
    if (wake_.wait_until(lock, next, [this] { return stop_; })) return;
    lock.unlock();
    for (std::size_t i = 0; i < cores_.size(); ++i) {
      Core& core = *cores_[i].second;
      // A pc counts once: a count that has not moved is a core that has not
      // run since the last look (an engine that publishes on request
      // answers the request of the tick before).
      const std::uint64_t published = core.PublishedPc();
      const std::uint64_t count = published >> 32;
      if (published != 0 && count != lastCount_[i]) {
        lastCount_[i] = count;
        ++samples_[i].by_pc[static_cast<std::uint32_t>(published)];
        ++samples_[i].total;
      }
      core.AskPc();
    }
    lock.lock();
    const auto now = std::chrono::steady_clock::now();
    if (next < now - 10 * period_) next = now;  // a host that stalled: no burst of ticks
  }
}

std::vector<PcSampler::CoreSamples> PcSampler::Samples() const {
  std::vector<CoreSamples> taken;
  for (const CoreSamples& samples : samples_) {
    if (samples.total != 0) taken.push_back(samples);
  }
  return taken;
}

}  // namespace tk::sim::monitor
