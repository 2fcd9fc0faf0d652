/*
 * Puts words into a core's memory, points the core at them and runs it slice by slice until it
 * stops or time runs out. The core has to be prepared, by Start or directly, before RunToEnd. Word
 * addresses pass through Bus, which throws for one outside the core's memory.
 */
#include "vx_rig.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace tk::vx_test {

Rig::Rig(CoreId core_id)
    : id(core_id),
      core(core_id, memory, devices, services),
      exchange(sim::cores::ExchangeBlockOf(core_id)),
      view_(sim::cores::ViewOf(core_id)) {}

std::uint32_t Rig::Bus(std::uint32_t word_address) const {
  const sim::cores::Region* region = sim::cores::FindRegion(view_, word_address * 4, 4);
  if (region == nullptr || region->kind != sim::cores::RegionKind::Memory) {
    throw std::logic_error("test addresses a word outside the core's memory");
  }
  // Regions are measured in bytes: word 0x200 is byte 0x800, so in a region beginning at 0 it lies
  // 0x800 past that region's bus address.
  return region->bus + (word_address * 4 - region->begin);
}

void Rig::Put(std::uint32_t word_address, const std::vector<std::uint32_t>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) Put(word_address + static_cast<std::uint32_t>(i), words[i]);
}

void Rig::Start(const std::vector<std::uint32_t>& code) {
  Put(kCode, code);
  core.Prepare(kCode);
}

SliceResult Rig::RunToEnd() {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  SliceResult r;
  do {
    r = core.RunSlice(1'000'000);
    if (r.end == SliceEnd::Waiting) std::this_thread::sleep_for(r.pause);
  } while ((r.end == SliceEnd::Running || r.end == SliceEnd::Waiting) && std::chrono::steady_clock::now() < give_up);
  return r;
}

}  // namespace tk::vx_test
