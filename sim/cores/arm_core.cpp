#include "cores/arm_core.h"

#include "cores/arm_fault_locator.h"

#include <unicorn/unicorn.h>

#include <stdexcept>
#include <string>

namespace tk::sim::cores {
namespace {

constexpr std::uint32_t kThumbBit = 1u << 5;  // CPSR.T
constexpr std::uint64_t kNoEndAddress = 0xFFFFFFFFFFFFFFFFull;

void Check(uc_err error, const char* what) {
  if (error != UC_ERR_OK) throw std::runtime_error(std::string("ARM core: ") + what + ": " + uc_strerror(error));
}

uc_arm_cp_reg Cp15(std::uint32_t crn, std::uint32_t crm, std::uint32_t opc1, std::uint32_t opc2, std::uint64_t value) {
  uc_arm_cp_reg reg{};
  reg.cp = 15;
  reg.crn = crn;
  reg.crm = crm;
  reg.opc1 = opc1;
  reg.opc2 = opc2;
  reg.val = value;
  return reg;
}

}  // namespace

std::uint32_t ArmCore::MultiprocessorId(CoreId id) {
  // Bit 31: the multiprocessor format of the register.
  return tk_mpidr_of(id.cluster, id.core);
}

ArmCore::ArmCore(CoreId id, hw::BusMemory& memory, DevicePort& devices)
    : ArmCore(id, ViewOf(id), memory, devices) {}

ArmCore::ArmCore(CoreId id, CoreView view, hw::BusMemory& memory, DevicePort& devices)
    : id_(id), memory_(memory), devices_(devices), view_(std::move(view)) {
  for (const Region& region : view_) {
    if (region.kind == RegionKind::Device) windows_.push_back(std::make_unique<DeviceWindow>(DeviceWindow{this, region.bus}));
  }
}

ArmCore::~ArmCore() { Close(); }

void ArmCore::Close() {
  if (engine_ != nullptr) uc_close(engine_);
  engine_ = nullptr;
}

void ArmCore::MapView() {
  std::size_t window = 0;
  for (const Region& region : view_) {
    if (region.kind == RegionKind::Memory) {
      std::uint8_t* backing = memory_.Span(region.bus, region.length);
      if (backing == nullptr) throw std::logic_error("ARM core: a region outside bus memory");
      Check(uc_mem_map_ptr(engine_, region.begin, region.length, UC_PROT_ALL, backing), "mapping memory");
    } else {
      DeviceWindow* context = windows_[window++].get();
      Check(uc_mmio_map(engine_, region.begin, region.length, reinterpret_cast<uc_cb_mmio_read_t>(&OnDeviceRead),
                        context, reinterpret_cast<uc_cb_mmio_write_t>(&OnDeviceWrite), context),
            "mapping a register window");
    }
  }
}

void ArmCore::Prepare(std::uint32_t entry) {
  Close();
  Check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &engine_), "opening the engine");
  Check(uc_ctl_set_cpu_model(engine_, UC_CPU_ARM_CORTEX_A15), "choosing the CPU");
  MapView();

  uc_hook hook;
  Check(uc_hook_add(engine_, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&OnUnmapped), this, 1, 0),
        "unmapped-access hook");
  Check(uc_hook_add(engine_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&OnException), this, 1, 0),
        "exception hook");

  // Each core reads its own identity from MPIDR (through the virtualised copy
  // the engine returns); VFP is enabled as the board's boot code would.
  uc_arm_cp_reg mpidr = Cp15(0, 0, 4, 5, MultiprocessorId(id_));
  Check(uc_reg_write(engine_, UC_ARM_REG_CP_REG, &mpidr), "setting MPIDR");
  uc_arm_cp_reg cpacr = Cp15(1, 0, 0, 2, 0x00F00000);
  Check(uc_reg_write(engine_, UC_ARM_REG_CP_REG, &cpacr), "setting CPACR");
  std::uint32_t fpexc = 0x40000000;
  Check(uc_reg_write(engine_, UC_ARM_REG_FPEXC, &fpexc), "setting FPEXC");

  pc_ = entry & ~1u;
  thumb_ = (entry & 1u) != 0;
  interrupted_ = false;
}

SliceResult ArmCore::RunSlice(std::uint64_t) {
  if (engine_ == nullptr) return {SliceEnd::Halted, {}, {}};
  reason_ = StopReason{};
  // A stop asked for before the engine runs would be lost inside it.
  if (interrupted_.load()) return {SliceEnd::Running, {}, {}};
  const uc_err error = uc_emu_start(engine_, pc_ | (thumb_ ? 1u : 0u), kNoEndAddress, 0, 0);

  std::uint32_t pc = 0;
  std::uint32_t cpsr = 0;
  uc_reg_read(engine_, UC_ARM_REG_PC, &pc);
  uc_reg_read(engine_, UC_ARM_REG_CPSR, &cpsr);
  pc_ = pc;
  thumb_ = (cpsr & kThumbBit) != 0;
  if (error != UC_ERR_OK) return Fault(error);
  if (reason_.exception) return Fault(UC_ERR_EXCEPTION);
  if (interrupted_.load()) return {SliceEnd::Running, {}, {}};
  // The engine returns on its own only past a wfi: the program waits for an
  // event that nothing on this board sends, so it is done.
  return {SliceEnd::Halted, {}, {}};
}

SliceResult ArmCore::Fault(int error) {
  SliceResult result{SliceEnd::Faulted, {}, {}};
  CoreFault& fault = result.fault;
  fault.pc = pc_;
  fault.address = pc_;
  if (reason_.unmapped) {
    fault.address = reason_.address;
    // The engine reports the block's first instruction; find the faulting one.
    if (reason_.accessType != UC_MEM_FETCH_UNMAPPED && !thumb_) {
      ArmRegisters registers{
          [this](std::uint32_t address) -> std::optional<std::uint32_t> {
            std::uint32_t word = 0;
            if (uc_mem_read(engine_, address, &word, 4) != UC_ERR_OK) return std::nullopt;
            return word;
          },
          [this](unsigned index) {
            std::uint32_t value = 0;
            int id = UC_ARM_REG_R0 + static_cast<int>(index);
            if (index == 13) id = UC_ARM_REG_SP;
            if (index == 14) id = UC_ARM_REG_LR;
            uc_reg_read(engine_, id, &value);
            return value;
          }};
      if (auto located = LocateDataFault(registers, pc_, reason_.address)) fault.pc = *located;
    }
    switch (reason_.accessType) {
      case UC_MEM_READ_UNMAPPED: fault.cause = "read of an unmapped address"; break;
      case UC_MEM_WRITE_UNMAPPED: fault.cause = "write to an unmapped address"; break;
      default: fault.cause = "instruction fetch from an unmapped address"; break;
    }
    return result;
  }
  switch (error) {
    case UC_ERR_INSN_INVALID: fault.cause = "undefined instruction"; break;
    case UC_ERR_EXCEPTION:
      fault.cause = reason_.exception && reason_.exceptionNumber == 2 ? "supervisor call, which the board does not serve"
                                                                        : "unhandled exception";
      if (reason_.exception) fault.cause += " (exception " + std::to_string(reason_.exceptionNumber) + ")";
      break;
    case UC_ERR_READ_UNALIGNED:
    case UC_ERR_WRITE_UNALIGNED:
    case UC_ERR_FETCH_UNALIGNED: fault.cause = "unaligned access"; break;
    case UC_ERR_FETCH_PROT: fault.cause = "instruction fetch from a register window"; break;
    default: fault.cause = std::string("core stopped: ") + uc_strerror(static_cast<uc_err>(error)); break;
  }
  return result;
}

void ArmCore::Interrupt() {
  interrupted_.store(true);
  // Lost when the engine is not running at this moment: the flag then stops
  // the next slice before it begins, and whoever waits asks again.
  if (engine_ != nullptr) uc_emu_stop(engine_);
}

bool ArmCore::OnUnmapped(uc_struct* uc, int type, std::uint64_t address, int, std::int64_t, void* self) {
  auto* core = static_cast<ArmCore*>(self);
  std::uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  core->reason_.unmapped = true;
  core->reason_.accessType = type;
  core->reason_.address = static_cast<std::uint32_t>(address);
  core->reason_.pc = pc;
  return false;  // not served: the engine stops with an error
}

void ArmCore::OnException(uc_struct* uc, std::uint32_t number, void* self) {
  auto* core = static_cast<ArmCore*>(self);
  core->reason_.exception = true;
  core->reason_.exceptionNumber = number;
  uc_emu_stop(uc);
}

std::uint64_t ArmCore::OnDeviceRead(uc_struct*, std::uint64_t offset, unsigned size, void* context) {
  auto* window = static_cast<DeviceWindow*>(context);
  const std::uint32_t address = window->bus + static_cast<std::uint32_t>(offset);
  const std::uint32_t word = window->core->devices_.ReadDevice(address & ~3u);
  if (size >= 4) return word;
  const unsigned shift = 8 * (address & 3u);
  const std::uint32_t mask = size == 1 ? 0xFFu : 0xFFFFu;
  return (word >> shift) & mask;
}

void ArmCore::OnDeviceWrite(uc_struct*, std::uint64_t offset, unsigned size, std::uint64_t value, void* context) {
  auto* window = static_cast<DeviceWindow*>(context);
  DevicePort& devices = window->core->devices_;
  const std::uint32_t address = window->bus + static_cast<std::uint32_t>(offset);
  if (size >= 4) {
    devices.WriteDevice(address & ~3u, static_cast<std::uint32_t>(value));
    return;
  }
  // A byte or halfword store: merge it into the word.
  const unsigned shift = 8 * (address & 3u);
  const std::uint32_t mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
  const std::uint32_t old = devices.ReadDevice(address & ~3u);
  devices.WriteDevice(address & ~3u, (old & ~mask) | ((static_cast<std::uint32_t>(value) << shift) & mask));
}

}  // namespace tk::sim::cores
