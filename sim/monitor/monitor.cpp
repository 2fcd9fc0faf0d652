#include "monitor/monitor.h"

#include <cstdio>
#include <string_view>

#include "cores/arm_core.h"
#include "cores/vx_core.h"

namespace tk::sim::monitor {
namespace {

using cores::CoreId;

unsigned IndexOf(CoreId id) {
  if (id.cluster < 0) return 0;
  return 1 + static_cast<unsigned>(id.cluster) * (1 + cores::kVxCoresPerCluster) + static_cast<unsigned>(id.core + 1);
}

CoreId IdOf(unsigned index) {
  if (index == 0) return {-1, -1};
  const int rest = static_cast<int>(index) - 1;
  return {rest / (1 + cores::kVxCoresPerCluster), rest % (1 + cores::kVxCoresPerCluster) - 1};
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

Monitor::Monitor(hw::BusMemory& memory, hw::WindowDecoder& decoder, Notes notes, ModelFactory factory)
    : memory_(memory), decoder_(decoder), notes_(std::move(notes)), factory_(std::move(factory)) {
  auto faulted = [this](CoreId id, const cores::CoreFault& fault) {
    notes_("cluster " + std::to_string(id.cluster) + ", core " + std::to_string(id.core) + " (" + id.Name() +
           ") stopped: " + fault.cause + " at pc " + Hex(fault.pc) + ", address " + Hex(fault.address));
  };
  for (unsigned i = 0; i < kCoreCount; ++i) {
    cores_[i] = std::make_unique<Core>(IdOf(i), [this](CoreId id) { return MakeModel(id); }, faulted);
  }
  decoder.Claim(kCentralStartCommand, 4, [this](std::uint32_t word) { CentralStart(word); });
  for (int c = 0; c < cores::kClusters; ++c) {
    decoder.Claim(kArmStartRegister + 0x1000u * static_cast<std::uint32_t>(c), 4, [this, c](std::uint32_t) { ArmStart(c); });
    decoder.Claim(kVxStartRegister + 0x20000000u * static_cast<std::uint32_t>(c), 4, [this, c](std::uint32_t) { VxStart(c); });
  }
  decoder.Claim(kInitCodeStartWord, 4, [this](std::uint32_t) { InitCodeStart(); });
}

Monitor::~Monitor() { StopAll(); }

std::unique_ptr<cores::CoreModel> Monitor::MakeModel(CoreId id) {
  if (factory_) return factory_(id);
  if (id.IsVx()) return std::make_unique<cores::VxCore>(id, memory_, Devices());
  return std::make_unique<cores::ArmCore>(id, memory_, Devices());
}

Core& Monitor::CoreOf(CoreId id) { return *cores_[IndexOf(id)]; }

void Monitor::StopAll() {
  // Ask every core first, then wait: the cores stop in parallel.
  for (auto& core : cores_) core->RequestStop();
  for (auto& core : cores_) core->Stop();
}

std::uint32_t Monitor::ReadDevice(std::uint32_t bus_address) { return memory_.Read32(bus_address); }

void Monitor::WriteDevice(std::uint32_t bus_address, std::uint32_t value) {
  memory_.Write32(bus_address, value);
  decoder_.Wrote(bus_address, 4);
}

void Monitor::StartCore(CoreId id, std::uint32_t entry) {
  if (!CoreOf(id).Start(entry)) {
    notes_("cluster " + std::to_string(id.cluster) + ", core " + std::to_string(id.core) + " (" + id.Name() +
           "): start ignored, the core is still running");
  }
}

void Monitor::CentralStart(std::uint32_t word) {
  if (memory_.Read32(word) != kStartCentralCore) return;
  memory_.Write32(word, 0);  // the request is taken
  StartCore({-1, -1}, memory_.Read32(kCentralStartAddress) & ~3u);
}

void Monitor::ArmStart(int cluster) {
  const std::uint32_t word = kArmStartRegister + 0x1000u * static_cast<std::uint32_t>(cluster);
  if ((memory_.Read32(word) & 1u) == 0) return;
  memory_.Write32(word, 0);
  StartCore({cluster, -1}, 0);
}

void Monitor::VxStart(int cluster) {
  const std::uint32_t word = kVxStartRegister + 0x20000000u * static_cast<std::uint32_t>(cluster);
  const std::uint32_t bits = memory_.Read32(word);
  if ((bits & 0xFu) == 0) return;
  memory_.Write32(word, 0);
  for (int k = 0; k < cores::kVxCoresPerCluster; ++k) {
    if (bits & (1u << k)) StartCore({cluster, k}, 0);
  }
}

void Monitor::InitCodeStart() {
  if (memory_.Read32(kInitCodeStartWord) != 1) return;
  memory_.Write32(kInitCodeStartWord, 0);
  // The monitor is the init code of this board; an image that is not its own
  // is told of, and the monitor goes on serving.
  const std::string_view header = kInitCodeHeader;
  const std::uint8_t* image = memory_.Span(kInitCodeImage, header.size());
  if (std::string_view(reinterpret_cast<const char*>(image), header.size()) != header) {
    notes_("init code at " + Hex(kInitCodeImage) + " is not this board's; the monitor serves on");
  }
  StopAll();
  for (unsigned i = 0; i < kCoreCount; ++i) memory_.Write32(cores::ExchangeBlockOf(IdOf(i)) + cores::xb::kStatus, 0);
}

}  // namespace tk::sim::monitor
