#include "monitor/monitor.h"

#include <cstdio>
#include <string_view>

#include "cores/arm_core.h"
#include "cores/vx_core.h"

namespace tk::sim::monitor {
namespace {

using cores::CoreId;

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

// Cores are counted as their exchange blocks lie.
unsigned Monitor::IndexOf(CoreId id) {
  if (id.cluster < 0) return 0;
  return 1 + static_cast<unsigned>(id.cluster) * (1 + TK_VX_CORES_PER_CLUSTER) + static_cast<unsigned>(id.core + 1);
}

CoreId Monitor::IdAt(unsigned index) {
  if (index == 0) return {-1, -1};
  const int rest = static_cast<int>(index) - 1;
  return {rest / (1 + TK_VX_CORES_PER_CLUSTER), rest % (1 + TK_VX_CORES_PER_CLUSTER) - 1};
}

// A model that names its faults only by their texts gets the number of the text.
std::uint32_t Monitor::CauseOf(const cores::CoreFault& fault) {
  if (fault.code != TK_FAULT_OTHER) return fault.code;
  for (std::uint32_t code = 1; code < TK_FAULT_CAUSES; ++code) {
    if (fault.cause == tk_fault_cause_text(code)) return code;
  }
  return TK_FAULT_OTHER;
}

void Monitor::AttachDebugger(CoreDebugger* debugger) {
  for (auto& core : cores_) core->Attach(debugger);
}

cores::CoreView Monitor::ViewOf(CoreId id) const { return cores::ViewOf(id, decoder_.Claims()); }

Monitor::Monitor(hw::BoardBus& bus, hw::WindowDecoder& decoder, Notes notes, ModelFactory factory)
    : bus_(bus),
      memory_(bus.Memory()),
      decoder_(decoder),
      services_(memory_),
      notes_(std::move(notes)),
      factory_(std::move(factory)) {
  auto faulted = [this](CoreId id, const cores::CoreFault& fault) {
    WriteFaultRecord(id, fault);
    notes_("cluster " + std::to_string(id.cluster) + ", core " + std::to_string(id.core) + " (" + id.Name() +
           ") stopped: " + fault.cause + " at pc " + Hex(fault.pc) + ", address " + Hex(fault.address));
  };
  for (unsigned i = 0; i < kCoreCount; ++i) {
    cores_[i] = std::make_unique<Core>(IdAt(i), [this](CoreId id) { return MakeModel(id); }, faulted);
  }
  decoder.Claim(TK_CENTRAL_START_COMMAND, 4, [this](std::uint32_t word) { CentralStart(word); });
  for (int c = 0; c < TK_CLUSTERS; ++c) {
    decoder.Claim(tk_arm_start_register(c), 4, [this, c](std::uint32_t) { ArmStart(c); });
    decoder.Claim(tk_vx_start_register(c), 4, [this, c](std::uint32_t) { VxStart(c); });
  }
  decoder.Claim(TK_INIT_CODE_START, 4, [this](std::uint32_t) { InitCodeStart(); });
  for (unsigned i = 0; i < kCoreCount; ++i) {
    decoder.Claim(tk_exchange_block_at(i) + TK_XB_STACK_LIMIT, 4, [this, i](std::uint32_t) { GuardProgram(i); });
  }
  for (int c = 0; c < TK_CLUSTERS; ++c) {
    decoder.Claim(tk_where_ask_register(c), 4, [this](std::uint32_t word) { AskWhere(word); });
  }
  bus_.Listen(this);
}

Monitor::~Monitor() {
  bus_.Listen(nullptr);
  StopAll();
}

void Monitor::BusWritten() {
  for (auto& core : cores_) core->Wake();
}

std::unique_ptr<cores::CoreModel> Monitor::MakeModel(CoreId id) {
  if (factory_) return factory_(id);
  // Made once the board is built and the claims are final: on the core's
  // first start, or before when the board asks its cores to build them.
  const cores::CoreView view = ViewOf(id);
  if (id.IsVx()) return std::make_unique<cores::VxCore>(id, view, memory_, Devices(), services_);
  return std::make_unique<cores::ArmCore>(id, view, memory_, Devices(), &exclusives_);
}

Core& Monitor::CoreOf(CoreId id) { return *cores_[IndexOf(id)]; }

void Monitor::WriteFaultRecord(CoreId id, const cores::CoreFault& fault) {
  const std::uint32_t block = cores::ExchangeBlockOf(id);
  const std::uint32_t cause = CauseOf(fault);
  // The tag last: a reader that sees it sees the other words too.
  memory_.Write32(block + TK_XB_FAULT_TAG, 0);
  memory_.Write32(block + TK_XB_FAULT_CAUSE, cause);
  memory_.Write32(block + TK_XB_FAULT_PC, fault.pc);
  memory_.Write32(block + TK_XB_FAULT_ADDRESS, fault.address);
  memory_.Write32(block + TK_XB_FAULT_CHECK, tk_fault_check(cause, fault.pc, fault.address));
  memory_.Write32(block + TK_XB_FAULT_TAG, TK_FAULT_TAG);
}

void Monitor::ClearFaultRecord(std::uint32_t block) { memory_.Write32(block + TK_XB_FAULT_TAG, 0); }

void Monitor::BuildArmModels() {
  for (auto& core : cores_) {
    if (!core->Id().IsVx()) core->BuildModel();
  }
}

void Monitor::StopAll() {
  // Ask every core first, then wait: the cores stop in parallel.
  for (auto& core : cores_) core->RequestStop();
  for (auto& core : cores_) core->Stop();
}

std::uint32_t Monitor::ReadDevice(std::uint32_t bus_address) { return memory_.Read32(bus_address); }

void Monitor::WriteDevice(std::uint32_t bus_address, std::uint32_t value) { bus_.Write32(bus_address, value); }

void Monitor::StartCore(CoreId id, std::uint32_t entry) {
  Core& core = CoreOf(id);
  // An earlier program's record goes before the new program can fault; a
  // refused start leaves the running program's (empty) record alone.
  const std::uint32_t block = cores::ExchangeBlockOf(id);
  if (core.State() != CoreState::Running) {
    ClearFaultRecord(block);
    memory_.Write32(block + TK_XB_STACK_LIMIT, 0);
  }
  if (core.Start(entry)) {
    // Never 0, which a reset writes.
    std::uint32_t run = lastRunId_.fetch_add(1) + 1;
    if (run == 0) run = lastRunId_.fetch_add(1) + 1;
    memory_.Write32(block + TK_XB_RUN_ID, run);
  } else {
    notes_("cluster " + std::to_string(id.cluster) + ", core " + std::to_string(id.core) + " (" + id.Name() +
           "): start ignored, the core is still running");
  }
}

void Monitor::GuardProgram(unsigned index) {
  cores_[index]->Guard(memory_.Read32(tk_exchange_block_at(index) + TK_XB_STACK_LIMIT),
                       nullGuard_.load(std::memory_order_relaxed));
}

void Monitor::AskWhere(std::uint32_t word) {
  const std::uint32_t question = memory_.Read32(word);
  const unsigned index = question >> 24;
  const std::uint32_t token = question & TK_WHERE_TOKEN_MASK;
  if (token == 0 || index >= kCoreCount) return;
  const std::uint32_t block = tk_exchange_block_at(index);
  cores_[index]->AskWhere([this, block, token](const CoreWhere& where) {
    // The token last: a reader that sees it sees the other words too.
    memory_.Write32(block + TK_XB_WHERE_PC, where.pc);
    memory_.Write32(block + TK_XB_WHERE_WAIT, where.wait);
    memory_.Write32(block + TK_XB_WHERE_ADDRESS, where.address);
    memory_.Write32(block + TK_XB_WHERE_TOKEN, token);
  });
}

void Monitor::CentralStart(std::uint32_t word) {
  if (memory_.Read32(word) != TK_START_CENTRAL_CORE) return;
  memory_.Write32(word, 0);  // the request is taken
  StartCore({-1, -1}, memory_.Read32(TK_CENTRAL_START_ADDRESS) & ~3u);
}

void Monitor::ArmStart(int cluster) {
  const std::uint32_t word = tk_arm_start_register(cluster);
  if ((memory_.Read32(word) & 1u) == 0) return;
  memory_.Write32(word, 0);
  StartCore({cluster, -1}, 0);
}

void Monitor::VxStart(int cluster) {
  const std::uint32_t word = tk_vx_start_register(cluster);
  const std::uint32_t bits = memory_.Read32(word);
  if ((bits & TK_VX_START_MASK) == 0) return;
  memory_.Write32(word, 0);
  for (int k = 0; k < TK_VX_CORES_PER_CLUSTER; ++k) {
    if (bits & (1u << k)) StartCore({cluster, k}, 0);
  }
}

void Monitor::InitCodeStart() {
  if (memory_.Read32(TK_INIT_CODE_START) != TK_INIT_CODE_GO) return;
  memory_.Write32(TK_INIT_CODE_START, 0);
  // The monitor is the init code of this board; an image that is not its own
  // is told of, and the monitor goes on serving.
  const std::string_view header = kInitCodeHeader;
  const std::uint8_t* image = memory_.Span(TK_INIT_CODE_IMAGE, header.size());
  if (std::string_view(reinterpret_cast<const char*>(image), header.size()) != header) {
    notes_("init code at " + Hex(TK_INIT_CODE_IMAGE) + " is not this board's; the monitor serves on");
  }
  ResetCores();
}

void Monitor::ResetCores() {
  StopAll();
  for (unsigned i = 0; i < kCoreCount; ++i) {
    memory_.Write32(tk_exchange_block_at(i) + TK_XB_STATUS, 0);
    memory_.Write32(tk_exchange_block_at(i) + TK_XB_RUN_ID, 0);
    ClearFaultRecord(tk_exchange_block_at(i));
  }
}

}  // namespace tk::sim::monitor
