// A VX core over real bus memory with a recording device port, and helpers
// that address memory as the core does (word addresses of its own view).
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "cores/core_view.h"
#include "cores/vx_core.h"
#include "hw/bus_memory.h"
#include "monitor/exchange_services.h"
#include "tk40912/vx_isa.h"

namespace tk::vx_test {

using sim::cores::CoreId;
using sim::cores::SliceEnd;
using sim::cores::SliceResult;

class FakeDevices final : public sim::cores::DevicePort {
 public:
  std::uint32_t ReadDevice(std::uint32_t bus_address) override {
    reads.push_back(bus_address);
    auto it = words.find(bus_address);
    return it == words.end() ? 0 : it->second;
  }
  void WriteDevice(std::uint32_t bus_address, std::uint32_t value) override { writes.emplace_back(bus_address, value); }

  std::map<std::uint32_t, std::uint32_t> words;
  std::vector<std::uint32_t> reads;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
};

class Rig {
 public:
  static constexpr std::uint32_t kCode = 0x200;

  explicit Rig(CoreId id = CoreId{1, 2});

  // Bus address of a core word address (memory regions only).
  std::uint32_t Bus(std::uint32_t word_address) const;
  std::uint32_t Get(std::uint32_t word_address) const { return memory.Read32(Bus(word_address)); }
  void Put(std::uint32_t word_address, std::uint32_t value) { memory.Write32(Bus(word_address), value); }
  void Put(std::uint32_t word_address, const std::vector<std::uint32_t>& words);

  // ExchangeBlock words by byte offset.
  std::uint32_t Exchange(std::uint32_t offset) const { return memory.Read32(exchange + offset); }
  void SetExchange(std::uint32_t offset, std::uint32_t value) { memory.Write32(exchange + offset, value); }

  // Puts `code` at kCode and prepares the core to run it.
  void Start(const std::vector<std::uint32_t>& code);
  // Runs slices until the core halts or faults, sleeping through each
  // pause; gives up (returning the last slice) after about five seconds.
  SliceResult RunToEnd();

  CoreId id;
  sim::hw::BusMemory memory;
  FakeDevices devices;
  sim::monitor::ExchangeServices services{memory};
  sim::cores::VxCore core;
  std::uint32_t exchange;

 private:
  sim::cores::CoreView view_;
};

// Encodings used by the tests.
constexpr std::uint32_t Fin(unsigned r) { return VX_ENCODE_R(VX_OP_FIN, r, 0, 0); }
constexpr std::uint32_t Addi(unsigned rd, unsigned ra, std::int32_t imm) {
  return VX_ENCODE_I(VX_OP_ADDI, rd, ra, static_cast<std::uint32_t>(imm));
}

}  // namespace tk::vx_test
